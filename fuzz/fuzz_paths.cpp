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

#include "fileserver/CPathResolver.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzRelease.h"

#include <QByteArray>
#include <QList>

namespace {

const FuzzRelease &TheFixture()
{
    static const FuzzRelease fixture;
    return fixture;
}

bool Inside(const QString &localPath, bool followLast)
{
    return TheFixture().Inside(localPath, followLast);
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
    CDirectory home;
    home.m_localPath = TheFixture().Home();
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
            // Reading and writing follow a last link; renaming and deleting act on the link itself.
            const PathResult result = resolver.GetLocalFilePath(argument, access, local);
            CheckFileLookup(TheFixture(), resolver, access, result, local);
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
            CheckDirLookup(TheFixture(), resolver, access, result, local);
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
