// The virtual file system of a session (CPathResolver): client paths to local
// paths, fenced to the account's home. Local paths use "/"; every component is
// matched without regard to letter case and virtual paths are lower case. The
// control channel's path operations hand over to it.
#include "fileserver/CControlChannel.h"
#include "fileserver/CPathResolver.h"

#include "fileserver/PathUtils.h"

#include <utility>

namespace {
QString Normalise(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString JoinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString ParentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString WithoutTrailingSlashes(QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}
}

bool CPathResolver::ResolvePath(const QString &virtualPath, QString &localPath) const
{
    const CDirectory &home = m_account.m_home;
    if (!home.m_isHome)
        return false;
    QStringList components;
    for (QString component : virtualPath.split(QLatin1Char('/'))) {
        if (component != QLatin1String("..")) {
            while (component.startsWith(QLatin1Char('.')))
                component.remove(0, 1);
            while (component.endsWith(QLatin1Char('.')))
                component.chop(1);
        }
        if (!component.isEmpty())
            components.append(component);
    }
    QString current = home.m_localPath;
    if (!virtualPath.startsWith(QLatin1Char('/'))) {
        QString cwdPath;
        ResolvePath(m_cwd.isEmpty() ? QStringLiteral("/") : m_cwd, cwdPath);
        current = cwdPath;
    }
    bool found = true;
    for (const QString &component : components) {
        QString candidate;
        if (component == QLatin1String("..")) {
            candidate = ParentPath(current);
        } else {
            const QString stored = FindEntryNoCase(current, component);
            candidate = JoinPath(current, stored.isEmpty() ? component : stored);
        }
        if (PathExists(candidate, true) || PathExists(candidate, false)) {
            current = candidate;
        } else if (current == home.m_localPath) {
            // A missing component directly below the home is passed over.
        } else {
            current = candidate;
            found = false;
        }
    }
    localPath = current;
    return found;
}

bool CPathResolver::IsInsideHome(const QString &localPath) const
{
    const CDirectory &home = m_account.m_home;
    const QString homePath = WithoutTrailingSlashes(home.m_localPath);
    QString p = localPath;
    bool inside = false;
    while (!p.isEmpty()) {
        // Letter case counts here: on this file system "update" beside "Update" is another folder.
        if (WithoutTrailingSlashes(p) == homePath) {
            inside = true;
            break;
        }
        const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
        p = slash < 0 ? QString() : p.left(slash);
    }
    // The text of the path is inside; a symbolic link must not lead out again.
    return inside && IsInsideRealFolder(localPath, home.m_localPath);
}

bool CPathResolver::HasRight(AccessOp op) const
{
    const CDirectory &home = m_account.m_home;
    switch (op) {
    case AccessDownload: return home.m_canDownload;
    case AccessUpload: return home.m_canUpload;
    case AccessRename: return home.m_canRename;
    case AccessDelete: return home.m_canDelete;
    case AccessCreateDir: return home.m_canMakeDir;
    case AccessList: return home.m_canDownload || home.m_canUpload;
    }
    return true;
}

bool CPathResolver::CheckAccess(const QString &localPath, AccessOp op) const
{
    return IsInsideHome(localPath) && HasRight(op);
}

PathResult CPathResolver::GetLocalFilePath(QString clientPath, AccessOp op, QString &localPath) const
{
    clientPath = Normalise(clientPath);
    if (clientPath.isEmpty())
        return PathFileNotFound;
    QString directory;
    QString fileName;
    const qsizetype slash = clientPath.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        directory = slash == 0 ? QStringLiteral("/") : clientPath.left(slash);
        fileName = clientPath.mid(slash + 1);
    } else {
        directory = m_cwd.isEmpty() ? QStringLiteral("/") : m_cwd;
        fileName = clientPath;
    }
    // The fence comes before every existence test: outside the home, a missing and
    // an existing path get the same refusal, so nothing out there can be probed.
    QString localDirectory;
    const bool found = ResolvePath(directory, localDirectory);
    if (!IsInsideHome(localDirectory))
        return PathAccessDenied;
    if (!found)
        return PathFileNotFound;
    // "." and ".." name folders, never a file; the home's parent always exists.
    if (fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return PathFileNotFound;
    const QString stored = FindEntryNoCase(localDirectory, fileName);
    localPath = JoinPath(localDirectory, stored.isEmpty() ? fileName : stored);
    // The file itself must not be a link that leads out, dangling or not.
    if (!IsInsideRealFolder(localPath, m_account.m_home.m_localPath))
        return PathAccessDenied;
    if (op != AccessUpload && !PathExists(localPath, false))
        return PathFileNotFound;
    if (!HasRight(op))
        return PathAccessDenied;
    return PathOk;
}

PathResult CPathResolver::GetLocalDirPath(QString clientPath, AccessOp op, QString &localPath) const
{
    clientPath = Normalise(clientPath);
    if (clientPath.isEmpty()) {
        if (op != AccessList)
            return PathNotFound;
        clientPath = QStringLiteral("/");
    }
    if (!clientPath.startsWith(QLatin1Char('/'))) {
        const QString cwd = m_cwd.isEmpty() ? QStringLiteral("/") : m_cwd;
        clientPath = JoinPath(cwd, clientPath);
    }
    const bool found = ResolvePath(clientPath, localPath);
    // Fence first, as for files: a folder outside is refused whether it exists or not.
    if (!IsInsideHome(localPath))
        return PathAccessDenied;
    if (!found && op != AccessCreateDir)
        return PathNotFound;
    if (!HasRight(op))
        return PathAccessDenied;
    if (!found)
        return PathNotFound;
    return PathOk;
}

bool CPathResolver::GetVirtualPath(const QString &localPath, QString &virtualPath) const
{
    const CDirectory &home = m_account.m_home;
    if (!home.m_isHome)
        return false;
    QString h = home.m_localPath.toLower();
    if (!h.endsWith(QLatin1Char('/')))
        h += QLatin1Char('/');
    QString p = localPath.toLower();
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    if (p == h) {
        virtualPath = QStringLiteral("/");
        return true;
    }
    // Only the leading home prefix goes; the same text deeper in the path stays.
    QString result = p.startsWith(h) ? QLatin1Char('/') + p.mid(h.size()) : p;
    while (result.endsWith(QLatin1Char('/')) && result.size() > 1)
        result.chop(1);
    virtualPath = result;
    return true;
}

PathResult CControlChannel::GetLocalFilePath(QString clientPath, AccessOp op, QString &localPath)
{
    return CPathResolver(m_account, m_cwd).GetLocalFilePath(std::move(clientPath), op, localPath);
}

PathResult CControlChannel::GetLocalDirPath(QString clientPath, AccessOp op, QString &localPath)
{
    return CPathResolver(m_account, m_cwd).GetLocalDirPath(std::move(clientPath), op, localPath);
}

bool CControlChannel::ResolvePath(const QString &virtualPath, QString &localPath)
{
    return CPathResolver(m_account, m_cwd).ResolvePath(virtualPath, localPath);
}

bool CControlChannel::CheckAccess(const QString &localPath, AccessOp op) const
{
    return CPathResolver(m_account, m_cwd).CheckAccess(localPath, op);
}

bool CControlChannel::GetVirtualPath(const QString &localPath, QString &virtualPath) const
{
    return CPathResolver(m_account, m_cwd).GetVirtualPath(localPath, virtualPath);
}
