#pragma once

#include "fileserver/CUser.h"
#include "fileserver/FtpTypes.h"

#include <QString>

// The virtual file system of one session: client paths, absolute or relative
// to the current directory, to local paths fenced to the account's home, and
// local paths back to virtual ones. Reads the session's account and current
// directory, which it does not own; holds no state of its own, so the fuzz
// targets can drive it without a connection.
class CPathResolver
{
public:
    CPathResolver(const CUser &account, const QString &cwd)
        : m_account(account), m_cwd(cwd)
    {
    }

    PathResult GetLocalFilePath(QString clientPath, AccessOp op, QString &localPath) const;
    PathResult GetLocalDirPath(QString clientPath, AccessOp op, QString &localPath) const;
    bool ResolvePath(const QString &virtualPath, QString &localPath) const;
    bool CheckAccess(const QString &localPath, AccessOp op) const;
    // The fence alone: the home or below it, also after following links.
    bool IsInsideHome(const QString &localPath) const;
    // The account's right for the operation alone.
    bool HasRight(AccessOp op) const;
    bool GetVirtualPath(const QString &localPath, QString &virtualPath) const;

private:
    const CUser &m_account;
    const QString &m_cwd;
};
