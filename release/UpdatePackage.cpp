/*
 * Gives access to one release folder: its descriptor lines, its files and their sizes.
 * ReadVersionFile and CheckPackage fill the members, and TotalSize adds up the sizes CheckPackage
 * stored, so it belongs after that call.
 */
#include "release/UpdatePackage.h"

#include "release/Release.h"
#include "release/ReleaseDescriptor.h"

#include <algorithm>
#include <limits>

UpdatePackage::UpdatePackage(const QString &baseFolder)
    : m_strBaseFolder(baseFolder)
{
    if (!m_strBaseFolder.endsWith(QLatin1Char('/')))
        m_strBaseFolder += QLatin1Char('/');
}

QString UpdatePackage::UpdateDir() const
{
    // Falls back to the usual spelling when no such folder exists, so the result is not proof that
    // it does.
    const QString real = FindFileNoCase(m_strBaseFolder, QStringLiteral("Update"));
    return (real.isEmpty() ? m_strBaseFolder + QStringLiteral("Update") : real) + QLatin1Char('/');
}

void UpdatePackage::ReadVersionFile()
{
    const QStringList lines = ReadDescriptorLines(m_strBaseFolder);
    // Same order as the lines in version.txt. ReadDescriptorLines returns at most three, which
    // keeps the index in range; a missing line leaves its member unchanged.
    QString *const targets[] = {&m_strVersion, &m_strRelease, &m_strModel};
    for (qsizetype i = 0; i < lines.size(); ++i)
        *targets[i] = lines.at(i);
}

QStringList UpdatePackage::FileNames(const QString &image)
{
    return Release::FileNames(image);
}

QString UpdatePackage::FindFile(const QString &relativePath) const
{
    return FindFileNoCase(m_strBaseFolder, QStringLiteral("Update/") + relativePath);
}

bool UpdatePackage::CheckPackage(const QString &appImage)
{
    // In the order of FileNames().
    qint32 *const sizes[] = {&m_nSizeGui, &m_nSizeApp, &m_nSizeDigiZf, &m_nSizeFracN, &m_nSizeNewVers};
    const QList<Release::File> files = Release::Read(m_strBaseFolder, appImage).FilesFor(appImage);
    // A file without a path ends the check, with the sizes before it already stored.
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (files.at(i).path.isEmpty())
            return false;
        *sizes[i] = files.at(i).size;
    }
    return true;
}

qint32 UpdatePackage::QueryFileSize(const QString &path)
{
    return Release::FileSize(path);
}

int UpdatePackage::TotalSize() const
{
    // Added in 64 bits because five qint32 values can exceed an int; the sum is then clamped
    // instead of wrapping.
    const qint64 sum = qint64(m_nSizeGui) + m_nSizeApp + m_nSizeDigiZf + m_nSizeFracN + m_nSizeNewVers;
    return static_cast<int>(std::clamp<qint64>(sum, std::numeric_limits<int>::min(),
                                               std::numeric_limits<int>::max()));
}
