#include "LanMonitorFileSize.h"

#include "PackageFiles.h"
#include "UpdatePackage.h"

int LanMonitorFileSize::Query(const QString &folder, const QString &servedName)
{
    const QString path = FindFileNoCase(folder, servedName);
    return path.isEmpty() ? 0 : UpdatePackage::QueryFileSize(path);
}
