/*
 * Creates the folder tree, then saves a version file and a table of payloads sized from baseSize.
 * The first failure ends the run with the error set, and files already saved stay on disk.
 */
#include "tools/instrument-sim/SamplePackage.h"

#include <QDir>
#include <QFile>

bool SamplePackage::Write(const QString& folder, qint64 baseSize, QString* error)
{
    // Half of baseSize in whole blocks, at least one: 5000 gives 2500 / 1024 = 2 blocks, so 2048
    // bytes.
    const qint64 blocks = std::max<qint64>(1, baseSize / 2 / 0x400);
    const struct
    {
        const char* path;
        qint64 size;
    } files[] = {
        {"gui.znc", baseSize},
        {"app_sw.bin", baseSize * 3 / 2 + 17},
        {"app_32.bin", baseSize * 3 / 2 + 33},
        {"app_H3.bin", baseSize * 3 / 2 + 65},
        {"newvers", 64},
        {"fpga/digi_zf.hex", blocks * 0x400},
        {"fpga/frac_n.hex", baseSize / 4 + 3},
    };
    const QDir root(folder);
    if (!root.mkpath(QStringLiteral("Update/fpga"))) {
        *error = QStringLiteral("cannot create %1/Update/fpga").arg(folder);
        return false;
    }
    const auto save = [&](const QString& path, const QByteArray& content) {
        QFile file(root.filePath(path));
        if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size())
            return true;
        *error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    };
    if (!save(QStringLiteral("version.txt"), "1.50\nSample release\nTavrin\n"))
        return false;
    for (const auto& file : files) {
        const QString path = QString::fromLatin1(file.path);
        // The seed is the path without "Update/", so regenerating these bytes takes a name such as
        // "fpga/digi_zf.hex".
        if (!save(QStringLiteral("Update/") + path, Content(path, file.size)))
            return false;
    }
    return true;
}

QByteArray SamplePackage::Content(const QString& name, qint64 size)
{
    // xorshift32 seeded from the name: cheap, deterministic, not compressible.
    quint32 state = 2166136261u;
    for (QChar c : name)
        state = (state ^ c.unicode()) * 16777619u;
    // Shifts and XORs keep zero at zero, which would fill the file with zero bytes.
    if (state == 0)
        state = 1;
    QByteArray content(size, '\0');
    for (qint64 i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        content[i] = static_cast<char>(state >> 24);
    }
    return content;
}
