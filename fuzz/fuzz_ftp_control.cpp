// The file server's control connection as a client drives it: the bytes the
// client sends, cut into lines by the session itself and each command run by
// a real session (control channel, its thread object and the server) whose
// home is the fixture release folder. The session's end of the connection is
// one end of a socket pair; the target writes the input into the other end
// and reads the replies there. The pair answers for a client at an address no
// data connection can reach (a connect to it fails at once and nothing leaves
// the machine), and the server waits no time for data connections, so PORT,
// PASV, LIST, RETR and STOR open nothing and never hang.
//
// Invariants:
// - every path the session looks up and is allowed, every path it hands to the
//   system to open, create, remove or rename, its current directory and its
//   rename source lie inside the home once links are followed; a listing shows
//   only entries of the home, and a reported size is that of a file inside;
// - replies are lines a client can parse: a three-digit code (a multi-line
//   reply ends with its own code), no control character but the tab of HELP,
//   a bounded length, and CR LF at the end;
// - the session's buffers stay bounded (incoming text, queued lines, replies
//   for a client that does not read), it reads all it is sent while it lives,
//   and a session that ends has closed its connection;
// - no crash, no leak (the sanitizers).
//
// Input: byte 0 holds the account's rights, counted from '0' (one bit each:
// download, upload, rename, delete, create folder; '1' is the built-in
// account); byte 1 how the client sends, counted from '0': pieces of 1, 2, 3,
// 7, 64 or 1000 bytes ('0'..'5'), as much as the connection takes ('6'), or
// ('7') as much as it takes by a client that reads no reply until the session
// ends; the rest is what the client sends.

#include "fileserver/CConnectThread.h"
#include "fileserver/CControlChannel.h"
#include "fileserver/CDataChannel.h"
#include "fileserver/CFileServer.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzRelease.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kClientAddress = 0xFFFFFFFFu; // 255.255.255.255: no data connection reaches it
constexpr uint32_t kLocalAddress = 0x7F000001u;  // PASV listens on the loopback
// A reply line is fixed text around one echoed argument (an invalid UTF-8 byte
// comes back as U+FFFD, three bytes) or one virtual path.
constexpr qsizetype kMaxReplyLine = 128 + 3 * qsizetype(std::max(CControlChannel::kMaxLineLength, PATH_MAX));
// What the session takes from its socket at once.
constexpr qsizetype kReadSize = 4096;
constexpr int kPieceSizes[] = {1, 2, 3, 7, 64, 1000, INT_MAX, INT_MAX};
constexpr int kSilentClient = 7;
// Event passes in a row in which the session neither reads nor writes: it has stopped.
constexpr int kMaxIdlePasses = 1000;

struct World
{
    World()
        : app(argc, argv)
    {
        CServerTimings timings;
        timings.dataWaitMs = 0;
        timings.retrPauseMs = 0;
        timings.loginFailDelayMs = 0;
        server.SetTimings(timings);
        CollectNames();
    }

    // The names of the entries inside the home, which a listing may show.
    void CollectNames()
    {
        names.clear();
        QDirIterator it(fixture.Home(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            names.insert(it.fileName());
        }
    }

    int argc = 1;
    char name[17] = "fuzz_ftp_control";
    char *argv[2] = {name, nullptr};
    QCoreApplication app;
    CFileServer server;
    FuzzRelease fixture;
    QSet<QString> names;
    bool watching = false; // a session is running: its file-system calls are judged
    bool changed = false;  // it changed the tree: build it again before the next run
};

World &TheWorld()
{
    static World world;
    return world;
}

// A path the session hands to the system: absolute, and inside the home.
void JudgeAction(const char *path, bool followLast)
{
    if (!TheWorld().watching)
        return;
    FUZZ_CHECK(path[0] == '/');
    FUZZ_CHECK(TheWorld().fixture.Inside(QFile::decodeName(path), followLast));
}

// Something new inside the home: a listing may show it, and the tree is rebuilt after the run.
void NoteChange(const char *path)
{
    World &world = TheWorld();
    if (!world.watching)
        return;
    world.changed = true;
    world.names.insert(QFile::decodeName(path).section(QLatin1Char('/'), -1));
}

// Creating the folders along a path also tries the home's own ancestors, which exist.
bool IsAncestorOfHome(const char *path)
{
    return QFile::encodeName(TheWorld().fixture.Home()).startsWith(QByteArray(path) + '/');
}

// A call that creates or removes the entry at path (not following a last link):
// judged before, noted as a change when it succeeded. The home's ancestors,
// which creating the folders along a path also tries, exist and hold the
// home, so no such call changes them.
template <typename Call>
int JudgedCall(const char *path, Call call)
{
    if (!IsAncestorOfHome(path))
        JudgeAction(path, false);
    const int result = call();
    if (result == 0)
        NoteChange(path);
    return result;
}

// One line of a LIST or NLST text: an entry of the home, a folder of size 0 or a file of the home's size.
void CheckListingLine(QByteArray line, bool namesOnly)
{
    FUZZ_CHECK(line.endsWith('\r'));
    line.chop(1);
    if (!namesOnly) {
        const bool folder = line.startsWith("drwx------ 1 user group ");
        FUZZ_CHECK(folder || line.startsWith("-rwx------ 1 user group "));
        FUZZ_CHECK(line.size() > 38);
        const long long size = line.mid(24, 14).trimmed().toLongLong();
        FUZZ_CHECK(size == (folder ? 0 : FuzzRelease::kInsideFileSize));
        // The date: a blank, month, day, time or year, a blank; then the name.
        qsizetype blank = 38;
        for (int i = 0; i < 3 && blank >= 0; ++i)
            blank = line.indexOf(' ', blank + 1);
        FUZZ_CHECK(blank > 0);
        line = line.mid(blank + 1);
    }
    FUZZ_CHECK(TheWorld().names.contains(QFile::decodeName(line)));
}

} // namespace

// The session's file-system calls and lookups, taken over at link time
// (-Wl,--wrap, see CMakeLists.txt): each is judged around the real call. A
// member function takes its object as the first argument.
extern "C" {
int __real_open(const char *path, int flags, ...);
int __real_mkdir(const char *path, mode_t mode);
int __real_rmdir(const char *path);
int __real_unlink(const char *path);
int __real_rename(const char *from, const char *to);

int __wrap_open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    JudgeAction(path, !(flags & O_NOFOLLOW));
    const int fd = __real_open(path, flags, mode);
    if (fd >= 0 && (flags & (O_WRONLY | O_RDWR | O_CREAT)))
        NoteChange(path);
    return fd;
}

int __wrap_mkdir(const char *path, mode_t mode)
{
    return JudgedCall(path, [&] { return __real_mkdir(path, mode); });
}

int __wrap_rmdir(const char *path)
{
    return JudgedCall(path, [&] { return __real_rmdir(path); });
}

int __wrap_unlink(const char *path)
{
    return JudgedCall(path, [&] { return __real_unlink(path); });
}

int __wrap_rename(const char *from, const char *to)
{
    JudgeAction(from, false);
    JudgeAction(to, false);
    const int result = __real_rename(from, to);
    if (result == 0)
        NoteChange(to);
    return result;
}
}

PathResult RealGetLocalFilePath(CControlChannel *, QString, AccessOp, QString &) asm(
    "__real__ZN15CControlChannel16GetLocalFilePathE7QString8AccessOpRS0_");
PathResult RealGetLocalDirPath(CControlChannel *, QString, AccessOp, QString &) asm(
    "__real__ZN15CControlChannel15GetLocalDirPathE7QString8AccessOpRS0_");
bool RealBuildListing(CControlChannel *, const QString &, QByteArray &, bool) asm(
    "__real__ZN15CControlChannel12BuildListingERK7QStringR10QByteArrayb");

PathResult WrapGetLocalFilePath(CControlChannel *self, QString clientPath, AccessOp op, QString &localPath) asm(
    "__wrap__ZN15CControlChannel16GetLocalFilePathE7QString8AccessOpRS0_");
PathResult WrapGetLocalDirPath(CControlChannel *self, QString clientPath, AccessOp op, QString &localPath) asm(
    "__wrap__ZN15CControlChannel15GetLocalDirPathE7QString8AccessOpRS0_");
bool WrapBuildListing(CControlChannel *self, const QString &argument, QByteArray &listing, bool namesOnly) asm(
    "__wrap__ZN15CControlChannel12BuildListingERK7QStringR10QByteArrayb");

PathResult WrapGetLocalFilePath(CControlChannel *self, QString clientPath, AccessOp op, QString &localPath)
{
    const PathResult result = RealGetLocalFilePath(self, std::move(clientPath), op, localPath);
    CheckFileLookup(TheWorld().fixture, *self, op, result, localPath);
    return result;
}

PathResult WrapGetLocalDirPath(CControlChannel *self, QString clientPath, AccessOp op, QString &localPath)
{
    const PathResult result = RealGetLocalDirPath(self, std::move(clientPath), op, localPath);
    CheckDirLookup(TheWorld().fixture, *self, op, result, localPath);
    return result;
}

bool WrapBuildListing(CControlChannel *self, const QString &argument, QByteArray &listing, bool namesOnly)
{
    const bool built = RealBuildListing(self, argument, listing, namesOnly);
    if (built) {
        for (const QByteArray &line : listing.split('\n')) {
            if (!line.isEmpty())
                CheckListingLine(line, namesOnly);
        }
        FUZZ_CHECK(listing.isEmpty() || listing.endsWith("\r\n"));
    } else {
        FUZZ_CHECK(listing.isEmpty());
    }
    return built;
}

namespace {

// The reply stream as a client parses it.
class ReplyReader
{
public:
    // Takes what has arrived at the client's end; true when anything had.
    bool ReadFrom(int client)
    {
        bool any = false;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                m_closed = m_closed || n == 0;
                return any;
            }
            any = true;
            Take(buffer, n);
        }
    }

    bool Closed() const { return m_closed; }
    bool BetweenReplies() const { return m_pending.isEmpty() && m_openCode.isEmpty(); }

private:
    void Take(const char *bytes, qsizetype n)
    {
        m_pending.append(bytes, n);
        qsizetype end;
        while ((end = m_pending.indexOf("\r\n")) >= 0) {
            CheckLine(m_pending.left(end));
            m_pending.remove(0, end + 2);
        }
        FUZZ_CHECK(m_pending.size() <= kMaxReplyLine + 1); // + the CR of a line whose LF is on its way
    }

    void CheckLine(const QByteArray &line)
    {
        FUZZ_CHECK(line.size() <= kMaxReplyLine);
        for (char c : line)
            FUZZ_CHECK((uint8_t(c) >= 0x20 && c != 0x7f) || c == '\t');
        if (m_openCode.isEmpty()) {
            FUZZ_CHECK(line.size() >= 4 && std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }));
            FUZZ_CHECK(line[3] == ' ' || line[3] == '-');
            if (line[3] == '-')
                m_openCode = line.left(3) + ' ';
            if (line.startsWith("213 "))
                FUZZ_CHECK(line.mid(4).toLongLong() == FuzzRelease::kInsideFileSize);
        } else if (line.startsWith(m_openCode)) {
            m_openCode.clear();
        }
    }

    QByteArray m_pending;
    QByteArray m_openCode;
    bool m_closed = false;
};

// Bytes the client has sent that the session has not taken yet.
int Unread(int client)
{
    int queued = 0;
    FUZZ_CHECK(::ioctl(client, SIOCOUTQ, &queued) == 0);
    return queued;
}

// The session's state after each pass of its events. The paths are judged
// when they change: resolving them costs more than the rest of a pass.
class SessionChecker
{
public:
    void Check(CControlChannel &control, const FuzzRelease &fixture)
    {
        FUZZ_CHECK(control.m_inBuffer.size() <= CControlChannel::kMaxLineLength + kReadSize);
        FUZZ_CHECK(control.m_commands.isEmpty()); // each line runs as it is cut
        FUZZ_CHECK(control.PendingOutputSize() <= CControlChannel::kMaxPendingOutput);
        FUZZ_CHECK(control.m_loginName.size() <= CControlChannel::kMaxLineLength);
        FUZZ_CHECK(control.m_startOffset >= 0);
        FUZZ_CHECK(!control.m_dataChannel || !control.m_dataChannel->m_bConnected);
        if (control.m_cwd != m_cwd && !control.m_cwd.isEmpty()) { // empty until the login
            m_cwd = control.m_cwd;
            CheckVirtualPath(m_cwd);
            QString local;
            control.ResolvePath(m_cwd, local);
            FUZZ_CHECK(fixture.Inside(local, true));
        }
        if (control.m_renameSource != m_renameSource && !control.m_renameSource.isEmpty()) {
            m_renameSource = control.m_renameSource;
            FUZZ_CHECK(fixture.Inside(m_renameSource, false));
        }
    }

private:
    QString m_cwd;
    QString m_renameSource;
};

void RunSession(const QByteArray &stream, int pieceSize, bool clientReads)
{
    World &world = TheWorld();
    int ends[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0);
    const int client = ends[0];
    if (!clientReads) {
        // The smallest send buffer the kernel allows: unread replies pile up in the session soon.
        const int smallest = 1;
        ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
    }
    ReplyReader replies;
    SessionChecker checker;
    CConnectThread thread(&world.server, -1);
    {
        CControlChannel control(&thread, CUser(world.server.GetHomeDirectory()));
        FUZZ_CHECK(control.Attach(ends[1], kClientAddress, kLocalAddress));
        world.watching = true;
        control.SendReply(QStringLiteral("220 %1").arg(world.server.GetWelcome()));
        qsizetype sent = 0;
        int idlePasses = 0;
        // Until the session ends, or has taken every byte and answered everything.
        while (!thread.IsEnding()) {
            const int unreadBefore = Unread(client);
            const qsizetype pendingBefore = control.PendingOutputSize();
            ssize_t n = 0;
            if (sent < stream.size()) {
                const size_t piece = size_t(std::min<qsizetype>(pieceSize, stream.size() - sent));
                n = ::send(client, stream.constData() + sent, piece, MSG_NOSIGNAL);
                FUZZ_CHECK(n > 0 || errno == EAGAIN);
                sent += std::max<ssize_t>(n, 0);
            }
            QCoreApplication::processEvents();
            const bool read = clientReads && replies.ReadFrom(client);
            checker.Check(control, world.fixture);
            const int unread = Unread(client);
            if (sent == stream.size() && unread == 0 && (!clientReads || control.PendingOutputSize() == 0)
                && !read)
                break;
            const bool progress =
                n > 0 || read || unread != unreadBefore || control.PendingOutputSize() != pendingBefore;
            idlePasses = progress ? 0 : idlePasses + 1;
            FUZZ_CHECK(idlePasses < kMaxIdlePasses);
        }
        // What is due now (the end after the last wrong password) still runs.
        QCoreApplication::processEvents();
        checker.Check(control, world.fixture);
        if (thread.IsEnding()) {
            replies.ReadFrom(client);
            FUZZ_CHECK(replies.Closed());
        } else if (clientReads) {
            replies.ReadFrom(client);
            FUZZ_CHECK(replies.BetweenReplies());
        }
        world.watching = false;
    }
    // The session's notices to the server (its inbox wakes this thread's loop).
    QCoreApplication::processEvents();
    replies.ReadFrom(client);
    FUZZ_CHECK(replies.Closed());
    ::close(client);
}

} // namespace

// Every path check of the session allocates a fresh buffer (realpath), so the
// default quarantine of freed memory (256 MB) makes each run touch new pages;
// a smaller one still catches a use after free within a run.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QuietQtMessages();
    qputenv("QT_NO_GLIB", "1"); // the plain event dispatcher: fewer system calls a pass
    TheWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    World &world = TheWorld();
    CDirectory home;
    home.m_localPath = world.fixture.Home();
    const unsigned rights = uint8_t(data[0] - '0');
    home.m_canDownload = rights & 1;
    home.m_canUpload = rights & 2;
    home.m_canRename = rights & 4;
    home.m_canDelete = rights & 8;
    home.m_canMakeDir = rights & 16;
    CUser account(home);
    account.m_name = QStringLiteral("vqx");
    account.m_password = QStringLiteral("vqx");
    world.server.Accounts().SetAccount(account);

    const unsigned client = uint8_t(data[1] - '0') % std::size(kPieceSizes);
    const QByteArray stream = QByteArray::fromRawData(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));
    RunSession(stream, kPieceSizes[client], client != kSilentClient);

    if (world.changed) {
        world.fixture.Rebuild();
        world.CollectNames();
        world.changed = false;
    }
    return 0;
}
