#pragma once

// The release folder of the file server's targets, in a temporary folder: the
// home "Update" with files, subfolders, odd names and symbolic links that lead
// out of it (to a folder, to a file, dangling, to the root, in a loop), beside
// folders and files outside it whose names differ from the home's only in
// letter case or by a suffix. Every file inside holds one byte and every file
// outside more, so a size in a reply tells where the file was.

#include "fileserver/FtpTypes.h"
#include "fuzz/FuzzSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fixture_detail {

inline std::string Dirname(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Where the kernel lands for the path, following every link (the last one
// only when followLast). nullopt: nothing can be reached there (a link loop).
inline std::optional<std::string> Real(std::string path, bool followLast, int depth = 0)
{
    path = path.substr(0, path.find('\0')); // the kernel reads up to the first NUL
    if (depth > 40 || path.empty() || path[0] != '/')
        return std::nullopt;
    char buffer[PATH_MAX];
    if (followLast && ::realpath(path.c_str(), buffer))
        return std::string(buffer);
    struct stat st {};
    if (followLast && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
        if (n <= 0)
            return std::nullopt;
        std::string target(buffer, size_t(n));
        if (target[0] != '/')
            target = Dirname(path) + '/' + target;
        return Real(target, true, depth + 1);
    }
    const auto slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    if (slash == 0 && name.empty())
        return std::string("/");
    const std::optional<std::string> parent = Real(slash == 0 ? std::string("/") : path.substr(0, slash), true, depth + 1);
    if (!parent || name.empty() || name == ".")
        return parent;
    if (name == "..") // creating, renaming or removing an entry named ".." always fails
        return followLast ? std::optional<std::string>(Dirname(*parent)) : std::nullopt;
    return (*parent == "/" ? std::string() : *parent) + '/' + name;
}

} // namespace fixture_detail

// A current directory as the session keeps it: absolute, clean and short.
inline void CheckVirtualPath(const QString &virtualPath)
{
    FUZZ_CHECK(virtualPath.startsWith(QLatin1Char('/')));
    FUZZ_CHECK(!virtualPath.contains(QLatin1String("//")));
    FUZZ_CHECK(virtualPath.size() <= PATH_MAX);
}

class FuzzRelease
{
public:
    static constexpr qint64 kInsideFileSize = 1;

    FuzzRelease()
    {
        FUZZ_CHECK(m_base.isValid());
        m_tree = m_base.path() + QStringLiteral("/release");
        m_home = m_tree + QStringLiteral("/Update");
        Build();
        char real[PATH_MAX];
        FUZZ_CHECK(::realpath(QFile::encodeName(m_home).constData(), real) != nullptr);
        m_realHome = real;
    }

    // The home: the session's root.
    const QString &Home() const { return m_home; }

    // Puts the tree back as it was, after a session with more rights changed it.
    void Rebuild()
    {
        FUZZ_CHECK(QDir(m_tree).removeRecursively()); // removes links, never what they point to
        Build();
    }

    // The path lies in the home or below it once the kernel has followed every
    // link (the last one only when followLast); a path nothing can be reached
    // by (a link loop) harms nothing and counts as inside.
    bool Inside(const QString &localPath, bool followLast) const
    {
        const std::optional<std::string> real =
            fixture_detail::Real(QFile::encodeName(localPath).toStdString(), followLast);
        return !real || *real == m_realHome || real->rfind(m_realHome + '/', 0) == 0;
    }

private:
    void Build() const
    {
        const QString b = m_tree;
        for (const char *dir : {"/Update/fpga", "/Update/Sub.Dir/deeper", "/Update/..hidden.", "/outside/inner",
                                "/update", "/UpdateX"})
            FUZZ_CHECK(QDir().mkpath(b + QLatin1String(dir)));
        for (const char *file : {"/Update/gui.znc", "/Update/app_sw.bin", "/Update/NewVers", "/Update/fpga/digi_zf.hex",
                                 "/Update/fpga/Frac_N.hex", "/Update/Sub.Dir/deeper/file.txt", "/Update/Sub.Dir/.dot"})
            WriteFile(b + QLatin1String(file), QByteArray(int(kInsideFileSize), 'x'));
        for (const char *file : {"/outside/secret.txt", "/update/decoy.txt", "/UpdateX/other.txt", "/secret.txt"})
            WriteFile(b + QLatin1String(file), QByteArrayLiteral("outside\n"));
        const struct { const char *target; const char *link; } links[] = {
            {"../outside", "/Update/out"},                   // a folder outside
            {"../outside/secret.txt", "/Update/leak.bin"},   // a file outside
            {"../outside/none.txt", "/Update/dangling.bin"}, // a file outside that does not exist yet
            {"../outside/gone", "/Update/fpga/gone"},        // a folder outside that does not exist
            {"..", "/Update/fpga/up"},                       // back to the home: inside
            {"/", "/Update/Sub.Dir/root"},                   // the file system's root
            {"loop", "/Update/loop"},                        // a link to itself
        };
        for (const auto &l : links)
            FUZZ_CHECK(::symlink(l.target, QFile::encodeName(b + QLatin1String(l.link)).constData()) == 0);
    }

    static void WriteFile(const QString &path, const QByteArray &content)
    {
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
    }

    QTemporaryDir m_base;
    QString m_tree;
    QString m_home;
    std::string m_realHome;
};

// What a file lookup allowed lies inside the home: read and written through a
// last link, renamed or deleted as the link itself. Resolver: anything with
// the session's CheckAccess.
template <typename Resolver>
void CheckRenameTarget(const FuzzRelease &fixture, const Resolver &resolver, PathResult result,
                       const QString &local)
{
    // RNTO moves to a target that is not there yet once its folder passes the check.
    if (result == PathOk || result == PathAccessDenied || local.isEmpty())
        return;
    if (resolver.CheckAccess(local.left(local.lastIndexOf(QLatin1Char('/'))), AccessRename))
        FUZZ_CHECK(fixture.Inside(local, false));
}

template <typename Resolver>
void CheckFileLookup(const FuzzRelease &fixture, const Resolver &resolver, AccessOp access, PathResult result,
                     const QString &local)
{
    if (result == PathOk)
        FUZZ_CHECK(fixture.Inside(local, access == AccessDownload || access == AccessUpload));
    if (access == AccessRename)
        CheckRenameTarget(fixture, resolver, result, local);
}

// The same for a folder lookup: listed through a last link, otherwise acted on
// as the link itself; a folder to create need not exist yet.
template <typename Resolver>
void CheckDirLookup(const FuzzRelease &fixture, const Resolver &resolver, AccessOp access, PathResult result,
                    const QString &local)
{
    if (result == PathOk || (access == AccessCreateDir && result == PathNotFound && !local.isEmpty()))
        FUZZ_CHECK(fixture.Inside(local, access == AccessList));
    if (access == AccessRename)
        CheckRenameTarget(fixture, resolver, result, local);
}
