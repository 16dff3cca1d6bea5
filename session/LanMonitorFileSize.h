#pragma once
#include <QString>

// Size of a file the instrument asked the file server for. The server hands
// the name over lower-cased while the package may be spelled otherwise, so
// every path component is matched without regard to letter case, the way the
// server itself finds the file.
class LanMonitorFileSize
{
public:
    // The size in bytes of folder/servedName, or 0 when there is no such
    // regular file inside the folder or it cannot be opened. Names that would
    // leave the folder ("..") count as missing.
    static int Query(const QString &folder, const QString &servedName);
};
