// The session's path resolver alone: a sequence of path commands (CWD, CDUP,
// file and folder lookups for every operation) against a fixture release
// folder with subfolders, odd names and symbolic links that lead out of it.
// Invariant: whatever the resolver allows lies inside the home once the
// kernel has followed every link; the current directory stays a short
// absolute virtual path.
//
// Input: byte 0 holds the account's rights, counted from '0' (one bit each:
// download, upload, rename, delete, create folder); then lines, each an
// operation digit ('0' CWD, '1' CDUP, '2'..'5' file lookups for download,
// upload, rename, delete, '6'..'9' folder lookups for list, delete, create,
// rename) and the argument as the control channel hands it over (UTF-8).

#include "CPathResolver.h"
#include "FuzzSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Fixture
{
    QTemporaryDir base;
    QString home;
    std::string realHome;

    Fixture()
    {
        FUZZ_CHECK(base.isValid());
        const QString b = base.path();
        home = b + QStringLiteral("/Update");
        for (const char *dir : {"/Update/fpga", "/Update/Sub.Dir/deeper", "/Update/..hidden.", "/outside/inner",
                                "/update", "/UpdateX"})
            FUZZ_CHECK(QDir().mkpath(b + QLatin1String(dir)));
        for (const char *file : {"/Update/gui.znc", "/Update/app_sw.bin", "/Update/NewVers", "/Update/fpga/digi_zf.hex",
                                 "/Update/fpga/Frac_N.hex", "/Update/Sub.Dir/deeper/file.txt", "/Update/Sub.Dir/.dot",
                                 "/outside/secret.txt", "/update/decoy.txt", "/UpdateX/other.txt", "/secret.txt"}) {
            QFile f(b + QLatin1String(file));
            FUZZ_CHECK(f.open(QIODevice::WriteOnly) && f.write("x") == 1);
        }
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
        char real[PATH_MAX];
        FUZZ_CHECK(::realpath(QFile::encodeName(home).constData(), real) != nullptr);
        realHome = real;
    }
};

const Fixture &TheFixture()
{
    static const Fixture fixture;
    return fixture;
}

std::string Dirname(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Where the kernel lands for the path, following every link (the last one
// only when followLast). nullopt: nothing can be reached there (a link loop).
std::optional<std::string> Real(std::string path, bool followLast, int depth = 0)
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

bool Inside(const QString &localPath, bool followLast)
{
    const std::string &root = TheFixture().realHome;
    const std::optional<std::string> real = Real(QFile::encodeName(localPath).toStdString(), followLast);
    return !real || *real == root || real->rfind(root + '/', 0) == 0;
}

void CheckVirtualPath(const QString &virtualPath)
{
    FUZZ_CHECK(virtualPath.startsWith(QLatin1Char('/')));
    FUZZ_CHECK(!virtualPath.contains(QLatin1String("//")));
    FUZZ_CHECK(virtualPath.size() <= PATH_MAX);
}

// RNTO moves to a target that is not there yet once its folder passes the check.
void CheckRenameTarget(const CPathResolver &resolver, PathResult result, const QString &local)
{
    if (result == PathOk || result == PathAccessDenied || local.isEmpty())
        return;
    if (resolver.CheckAccess(local.left(local.lastIndexOf(QLatin1Char('/'))), AccessRename))
        FUZZ_CHECK(Inside(local, false));
}

enum Op { Cwd, Cdup, FileDownload, FileUpload, FileRename, FileDelete, DirList, DirDelete, DirCreate, DirRename, OpCount };

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QuietQtMessages();
    TheFixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const Fixture &fixture = TheFixture();
    CDirectory home;
    home.m_localPath = fixture.home;
    const unsigned rights = uint8_t(data[0] - '0'); // '1': the built-in account (download only)
    home.m_canDownload = rights & 1;
    home.m_canUpload = rights & 2;
    home.m_canRename = rights & 4;
    home.m_canDelete = rights & 8;
    home.m_canMakeDir = rights & 16;
    const CUser account(home);
    QString cwd = QStringLiteral("/");
    const CPathResolver resolver(account, cwd);

    const QList<QByteArray> lines = QByteArray::fromRawData(reinterpret_cast<const char *>(data) + 1,
                                                            qsizetype(size - 1)).split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const Op op = Op(uint8_t(line[0] - '0') % OpCount); // '0' is CWD, '1' CDUP, ... '9'
        QString argument = QString::fromUtf8(line.mid(1));
        QString local;
        switch (op) {
        case Cwd:
        case Cdup: {
            // As CWD and CDUP do it: a folder that passes becomes the current directory.
            if (op == Cdup)
                argument = QStringLiteral("..");
            if (resolver.GetLocalDirPath(argument, AccessList, local) == PathOk) {
                FUZZ_CHECK(Inside(local, true));
                QString virtualPath;
                if (resolver.GetVirtualPath(local, virtualPath)) {
                    CheckVirtualPath(virtualPath);
                    cwd = virtualPath;
                }
            }
            break;
        }
        case FileDownload:
        case FileUpload:
        case FileRename:
        case FileDelete: {
            const AccessOp access = op == FileDownload ? AccessDownload
                : op == FileUpload                     ? AccessUpload
                : op == FileRename                     ? AccessRename
                                                       : AccessDelete;
            const PathResult result = resolver.GetLocalFilePath(argument, access, local);
            // Reading and writing follow a last link; renaming and deleting act on the link itself.
            if (result == PathOk)
                FUZZ_CHECK(Inside(local, access == AccessDownload || access == AccessUpload));
            if (access == AccessRename)
                CheckRenameTarget(resolver, result, local);
            break;
        }
        case DirList:
        case DirDelete:
        case DirCreate:
        case DirRename: {
            const AccessOp access = op == DirList ? AccessList
                : op == DirDelete                 ? AccessDelete
                : op == DirCreate                 ? AccessCreateDir
                                                  : AccessRename;
            // LIST without an argument lists the current directory.
            const PathResult result = resolver.GetLocalDirPath(argument.isEmpty() && access == AccessList ? cwd : argument,
                                                               access, local);
            if (result == PathOk || (access == AccessCreateDir && result == PathNotFound && !local.isEmpty()))
                FUZZ_CHECK(Inside(local, access == AccessList));
            if (access == AccessRename)
                if (access == AccessRename)
                CheckRenameTarget(resolver, result, local);
            break;
        }
        case OpCount:
            break;
        }
        // The current directory stays absolute and bounded, and still resolves inside.
        CheckVirtualPath(cwd);
        QString cwdLocal;
        resolver.ResolvePath(cwd, cwdLocal);
        FUZZ_CHECK(Inside(cwdLocal, true));
    }
    return 0;
}
