/*
 * Serves a release folder as the reference for a download: Load locates the Update folder and
 * reads the version, and Expected later opens the requested file from disk at each call. The
 * stored update path doubles as the loaded flag, so Expected yields nothing until a Load has found
 * that folder.
 */
#include "tools/instrument-sim/ExpectedPackage.h"

#include <QDir>
#include <QFile>

namespace {

// The entry of 'dir' whose name equals 'name' without regard to case.
QString FindEntry(const QDir& dir, const QString& name)
{
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return {};
}

} // namespace

bool ExpectedPackage::Load(const QString& folder, QString* error)
{
    const QDir root(folder);
    const QString update = FindEntry(root, QStringLiteral("Update"));
    if (update.isEmpty() || !QFileInfo(root.filePath(update)).isDir()) {
        *error = QStringLiteral("%1 has no Update folder").arg(folder);
        return false;
    }
    m_updateDir = root.filePath(update);
    const QString descriptor = FindEntry(root, QStringLiteral("version.txt"));
    QFile file(root.filePath(descriptor));
    // The descriptor is optional: without a readable version.txt the load still succeeds.
    if (!descriptor.isEmpty() && QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly))
        m_version = QString::fromUtf8(file.readLine(256)).trimmed();
    return true;
}

std::optional<QByteArray> ExpectedPackage::Expected(const QString& instrumentName) const
{
    if (!IsLoaded())
        return std::nullopt;
    QDir dir(m_updateDir);
    const QStringList parts = instrumentName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i] == QLatin1String("..") || parts[i] == QLatin1String("."))
            return std::nullopt; // stay inside the package
        const QString entry = FindEntry(dir, parts[i]);
        if (entry.isEmpty())
            return std::nullopt;
        // Each component but the last must be a folder: for "fpga/digi_zf.hex" the first round
        // enters fpga and the second reads the file.
        if (i + 1 < parts.size()) {
            if (!dir.cd(entry))
                return std::nullopt;
            continue;
        }
        QFile file(dir.filePath(entry));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    // Reached only when the name has no components, as with "" or "/".
    return std::nullopt;
}
