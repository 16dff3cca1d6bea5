/*
 * Reads the release folder's version file and returns its trimmed text.
 */
#include "ReleaseVersion.h"

#include "UpdatePackage.h"

QString ReleaseVersion(const QString &releaseFolder)
{
    UpdatePackage package(releaseFolder);
    package.ReadVersionFile();
    return package.VersionText().trimmed();
}
