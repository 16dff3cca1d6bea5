/*
 * Takes a snapshot of a release folder and answers questions about it from memory. Read looks up
 * the descriptor and the package files once; the queries for an image then pick five entries by
 * name, and missing files and sizes are derived from that selection. The fixed order of
 * FileNames() carries through these queries, so changing it affects which file is reported missing
 * and which size goes where.
 */
#include "release/Release.h"

#include "release/PackageFiles.h"
#include "release/ReleaseDescriptor.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Every file a package may hold: the common ones and each application image.
QStringList AllFileNames(const QString &extraImage)
{
    // The default image is already among these five names, so the loop below adds just the other
    // images: seven names in total when extraImage is empty or known. The comparison ignores case
    // because the disk lookup does too, and a second spelling would list the same file twice.
    QStringList names = Release::FileNames(DefaultAppImage());
    QStringList images;
    for (const AppImageRange &range : AppImageRanges())
        images << range.image;
    images << extraImage;
    for (const QString &image : images) {
        if (!image.isEmpty() && !names.contains(image, Qt::CaseInsensitive))
            names << image;
    }
    return names;
}

} // namespace

Release Release::Read(const QString &baseFolder, const QString &extraImage)
{
    Release release;
    release.m_folder = baseFolder.endsWith(QLatin1Char('/')) ? baseFolder : baseFolder + QLatin1Char('/');
    const QString update = FindFileNoCase(release.m_folder, QStringLiteral("Update"));
    // Without such a folder the path is still composed, so UpdateDir() can name a folder that does
    // not exist.
    release.m_updateDir = (update.isEmpty() ? release.m_folder + QStringLiteral("Update") : update) + QLatin1Char('/');
    release.m_lines = ReadDescriptorLines(release.m_folder);
    for (const QString &name : AllFileNames(extraImage)) {
        // Missing files are stored as well, with an empty path; that empty path, not a size of 0,
        // is what marks a file as missing.
        File file{name, FindFileNoCase(release.m_folder, QStringLiteral("Update/") + name), 0};
        if (!file.path.isEmpty())
            file.size = FileSize(file.path);
        release.m_files << file;
    }
    return release;
}

QString Release::Model() const
{
    return m_lines.size() > 2 ? m_lines.at(2) : QStringLiteral("Tavrin");
}

Release::File Release::FileNamed(const QString &name) const
{
    for (const File &file : m_files) {
        if (file.name.compare(name, Qt::CaseInsensitive) == 0)
            return file;
    }
    return File{name, QString(), 0};
}

QList<Release::File> Release::FilesFor(const QString &image) const
{
    QList<File> files;
    for (const QString &name : FileNames(image)) {
        File file = FileNamed(name);
        // The lookup ignores case, so the entry may carry another spelling; the caller's spelling
        // of the image is put back.
        file.name = name;
        files << file;
    }
    return files;
}

QString Release::MissingFor(const QString &image) const
{
    for (const File &file : FilesFor(image)) {
        if (file.path.isEmpty())
            return file.name;
    }
    return QString();
}

Release::Sizes Release::SizesFor(const QString &image) const
{
    Sizes sizes;
    // In the order of FileNames().
    int *const targets[] = {&sizes.gui, &sizes.app, &sizes.digiZf, &sizes.fracN, &sizes.newVers};
    const QList<File> files = FilesFor(image);
    for (qsizetype i = 0; i < files.size(); ++i) {
        // If digi_zf is missing, gui and app keep their sizes while digiZf, fracN and newVers stay
        // 0, even where the later files exist.
        if (files.at(i).path.isEmpty())
            break;
        *targets[i] = files.at(i).size;
    }
    return sizes;
}

QStringList Release::FileNames(const QString &image)
{
    return {QStringLiteral("gui.znc"), image, QStringLiteral("fpga/digi_zf.hex"),
            QStringLiteral("fpga/frac_n.hex"), QStringLiteral("newvers")};
}

const QList<Release::RequestName> &Release::RequestNames()
{
    static const QList<RequestName> names{
        {QStringLiteral("gui.znc"), QStringLiteral("gui.znc")},
        {QStringLiteral("app_h3.bin"), QStringLiteral("app_H3.bin")},
        {QStringLiteral("app_32.bin"), QStringLiteral("app_32.bin")},
        {QStringLiteral("app_sw.bin"), QStringLiteral("app_sw.bin")},
        {QStringLiteral("newvers"), QStringLiteral("newvers")},
        {QStringLiteral("digi_zf.hex"), QStringLiteral("fpga/digi_zf.hex")},
        {QStringLiteral("frac_n.hex"), QStringLiteral("fpga/frac_n.hex")},
    };
    return names;
}

QString Release::ServedName(const QString &requested)
{
    // Only the part after the last "/" is compared, so the folder in a request does not matter:
    // "other/FRAC_N.HEX" also becomes "fpga/frac_n.hex". The lookFor names must stay in lower
    // case, because base is lowered and the comparison is exact.
    const QString base = requested.toLower().section(QLatin1Char('/'), -1);
    for (const RequestName &known : RequestNames()) {
        if (base == known.lookFor)
            return known.name;
    }
    return requested;
}

qint32 Release::FileSize(const QString &path)
{
    // Folders, devices, FIFOs and dangling links count as present but unreadable.
    if (!QFileInfo(path).isFile())
        return 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The low 32 bits as a signed number (C++20 conversions are modular).
    return static_cast<qint32>(static_cast<quint32>(file.size()));
}
