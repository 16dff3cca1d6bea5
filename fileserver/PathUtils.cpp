#include "PathUtils.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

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

bool IsInsideRealFolder(const QString &localPath, const QString &root)
{
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty())
        return false;
    // A NUL would end the name early in every system call below.
    if (localPath.contains(QChar(0)))
        return false;
    QString probe = QDir::cleanPath(localPath);
    for (;;) {
        // Only a path that does not exist is judged by its parent. One that exists but
        // cannot be resolved (a dangling or looping link, a folder we may not search)
        // could lead anywhere: it counts as outside.
        struct stat st {};
        const QByteArray encoded = QFile::encodeName(probe);
        if (::stat(encoded.constData(), &st) == 0)
            break;
        if ((errno != ENOENT && errno != ENOTDIR) || ::lstat(encoded.constData(), &st) == 0)
            return false;
        const qsizetype slash = probe.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return false;
        probe.truncate(slash);
    }
    const QString real = QFileInfo(probe).canonicalFilePath();
    if (real.isEmpty())
        return false;
    return real == realRoot || real.startsWith(realRoot.endsWith(QLatin1Char('/')) ? realRoot : realRoot + QLatin1Char('/'));
}
