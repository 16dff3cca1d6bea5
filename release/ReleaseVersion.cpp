#include "release/ReleaseVersion.h"

#include "release/UpdatePackage.h"

QString ReleaseVersion(const QString &releaseFolder)
{
    UpdatePackage package(releaseFolder);
    package.ReadVersionFile();
    return package.VersionText().trimmed();
}
