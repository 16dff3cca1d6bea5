#pragma once

#include <QString>

// File-system helpers of the virtual file system. Local paths use "/" and
// names are matched without regard to letter case, because packages are
// made on a system that ignores case and the instrument asks for "NewVers".

// The entry of folder whose name equals name, exactly or else ignoring letter
// case; its name as stored, or an empty string.
QString FindEntryNoCase(const QString &folder, const QString &name);

// The path with its last component replaced by the name as stored, when such an
// entry exists (ignoring letter case); otherwise the path unchanged.
QString MatchLastComponent(const QString &path);

// The path exists and is a directory (wantDirectory) or not a directory.
bool PathExists(const QString &localPath, bool wantDirectory);

// Creates every folder along the path; the result is that of the last one.
bool CreateDirectoryPath(const QString &localPath);

// The path, once symbolic links are resolved, is the folder root or lies below it.
// A path that does not exist is judged by its nearest existing ancestor; one that
// exists but cannot be resolved, or that holds a NUL, is outside.
bool IsInsideRealFolder(const QString &localPath, const QString &root);
