#include "fileserver/PathUtils.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <dirent.h>
#include <sys/stat.h>

QString FindEntryNoCase(const QString &folder, const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    struct stat st {};
    if (::stat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &st) == 0)
        return name;
    DIR *dir = ::opendir(QFile::encodeName(folder.isEmpty() ? QStringLiteral("/") : folder).constData());
    if (!dir)
        return {};
    QString found;
    while (dirent *entry = ::readdir(dir)) {
        const QString entryName = QFile::decodeName(entry->d_name);
        if (entryName.compare(name, Qt::CaseInsensitive) == 0 && entryName != QLatin1String(".")
            && entryName != QLatin1String("..")) {
            found = entryName;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

QString MatchLastComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return path;
    const QString folder = path.left(slash);
    const QString name = path.mid(slash + 1);
    const QString stored = FindEntryNoCase(folder, name);
    return stored.isEmpty() ? path : folder + QLatin1Char('/') + stored;
}

bool PathExists(const QString &localPath, bool wantDirectory)
{
    if (localPath.isEmpty())
        return false;
    struct stat st {};
    if (::stat(QFile::encodeName(localPath).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) ? wantDirectory : !wantDirectory;
}

bool CreateDirectoryPath(const QString &localPath)
{
    for (qsizetype i = 1; i < localPath.size(); ++i) {
        if (localPath.at(i) == QLatin1Char('/'))
            ::mkdir(QFile::encodeName(localPath.left(i)).constData(), 0777);
    }
    return ::mkdir(QFile::encodeName(localPath).constData(), 0777) == 0;
}

namespace {
// The path as the system resolves it; an empty text when it does not exist
// (ENOENT, ENOTDIR); nullopt when it cannot be resolved for another reason
// (a link loop, a name too long, no permission). Qt's canonicalFilePath
// gives the path back unresolved in that last case.
std::optional<QString> RealPath(const QString &path)
{
    char *real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (real) {
        const QString text = QFile::decodeName(real);
        ::free(real);
        return text;
    }
    if (errno == ENOENT || errno == ENOTDIR)
        return QString();
    return std::nullopt;
}
}

bool IsInsideRealFolder(const QString &localPath, const QString &root)
{
    // The system reads a path only up to a NUL: what would be judged here is
    // not what a later open reaches.
    if (localPath.contains(QChar(0)) || root.contains(QChar(0)))
        return false;
    const std::optional<QString> realRoot = RealPath(root);
    if (!realRoot || realRoot->isEmpty())
        return false;
    // Not cleaned first: a ".." after a link climbs from the link's target, not from the link's folder.
    QString probe = localPath;
    std::optional<QString> real = RealPath(probe);
    while (real && real->isEmpty()) {
        // A link that leads nowhere cannot be judged by its folder: writing
        // through it would create its target.
        if (QFileInfo(probe).isSymLink())
            return false;
        const qsizetype slash = probe.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return false;
        probe.truncate(slash);
        real = RealPath(probe);
    }
    // What the system cannot resolve cannot be judged: refused.
    if (!real)
        return false;
    const QString prefix = realRoot->endsWith(QLatin1Char('/')) ? *realRoot : *realRoot + QLatin1Char('/');
    return *real == *realRoot || real->startsWith(prefix);
}
