/*
 * Finds the served file without regard to letter case and measures it, giving 0 on no match.
 */
#include "session/LanMonitorFileSize.h"

#include "release/PackageFiles.h"
#include "release/Release.h"

int LanMonitorFileSize::Query(const QString &folder, const QString &servedName)
{
    const QString path = FindFileNoCase(folder, servedName);
    return path.isEmpty() ? 0 : Release::FileSize(path);
}
