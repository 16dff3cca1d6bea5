// The control channel's side of data connections and listings.
#include "fileserver/CControlChannel.h"

#include "fileserver/CConnectThread.h"
#include "fileserver/CDataChannel.h"
#include "fileserver/ListingFormat.h"
#include "fileserver/PathUtils.h"

#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

// The caller must have called DestroyDataConnection, or the old channel would leak. Numbers start
// at 1 and grow with each channel, so a queued close request can be matched to the one it meant.
void CControlChannel::NewDataChannel()
{
    m_dataChannel = new CDataChannel(this, ++m_dataGeneration);
}

void CControlChannel::DestroyDataConnection()
{
    // Without a channel nothing is reset, so a PORT or REST given before the first transfer stays
    // in force. m_state is left to the caller in both cases.
    if (!m_dataChannel)
        return;
    delete m_dataChannel;
    m_dataChannel = nullptr;
    m_dataHost.clear();
    m_dataPort = -1;
    m_startOffset = 0;
    m_passive = false;
}

// Returns once the data connection stands or has failed, running a nested event loop if it must
// wait. After a false the caller has to call DestroyDataConnection, since an unconnected channel
// may remain.
bool CControlChannel::OpenDataConnection()
{
    if (!m_passive) {
        if (m_dataHost.isEmpty() || m_dataPort == -1) {
            SendReply(QStringLiteral("425 Can't open data connection."));
            return false;
        }
        DestroyDataConnection();  // only a finished channel can be left here
        const QString host = m_dataHost;
        const int port = m_dataPort;
        NewDataChannel();
        if (!m_dataChannel->CreateSocket()) {
            SendReply(QStringLiteral("421 Failed to create data connection socket."));
            return false;
        }
        in_addr address {};
        ::inet_pton(AF_INET, host.toLatin1().constData(), &address);
        if (!m_dataChannel->Connect(ntohl(address.s_addr), port)) {
            SendReply(QStringLiteral("425 Can't open data connection."));
            return false;
        }
    } else if (!m_dataChannel || m_dataChannel->IsFinished()) {
        // A passive listener serves one transfer; the client announces the next one anew.
        SendReply(QStringLiteral("425 Can't open data connection."));
        return false;
    }
    // A passive client may have connected already, right after the PASV reply; then there is
    // nothing to wait for.
    if (m_dataChannel->m_bConnected)
        return true;

    // Wait for the connection while the session's other events run; commands on
    // the control connection wait in the socket until this one is under way.
    m_readNotifier->setEnabled(false);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(m_dataChannel, &CDataChannel::connectionReady, &loop, &QEventLoop::quit);
    CDataChannel *const channel = m_dataChannel;
    deadline.start(m_ownerThread->Timings().dataWaitMs);
    loop.exec();
    // CloseSocket may have run inside the loop and cleared the pointer.
    if (m_readNotifier)
        m_readNotifier->setEnabled(true);
    // Events in the loop may have deleted the channel, so the saved pointer is compared with
    // m_dataChannel before it is dereferenced; this order must stay.
    if (m_ownerThread->IsEnding() || m_socket < 0 || m_dataChannel != channel || channel->IsFinished())
        return false;  // ended, or the failed connect has replied already
    // Neither connected nor finished means that the deadline ended the loop.
    if (!channel->m_bConnected) {
        SendReply(QStringLiteral("421 Failed to create data connection socket."));
        return false;
    }
    return true;
}

// False means that the error reply has been sent. True with an empty listing is a normal result,
// which ExecuteList answers itself.
bool CControlChannel::BuildListing(const QString &argument, QByteArray &listing, bool namesOnly)
{
    listing.clear();
    QString localPath;
    const PathResult result = GetLocalDirPath(argument.isEmpty() ? m_cwd : argument, AccessList, localPath);
    if (result == PathNotFound) {
        SendReply(QStringLiteral("550 \"%1\": Directory not found.").arg(argument));
        return false;
    }
    if (result == PathAccessDenied) {
        SendReply(QStringLiteral("550 \"%1\": Permission denied.").arg(argument));
        return false;
    }
    const QByteArray encodedPath = QFile::encodeName(localPath);
    const std::time_t now = std::time(nullptr);
    struct stat st {};
    // A failed stat counts as a directory, which leaves the decision to opendir; if that fails
    // too, the listing is empty.
    const bool isDirectory = ::stat(encodedPath.constData(), &st) != 0 || S_ISDIR(st.st_mode);
    auto append = [&](const QByteArray &name, const struct stat &entry) {
        if (!namesOnly)
            listing += FormatListingPrefix(S_ISDIR(entry.st_mode), entry.st_size, entry.st_mtime, now);
        listing += name;
        listing += "\r\n";
    };
    if (!isDirectory) {
        // A single file is listed under the last part of its path: "/srv/a/b.txt" gives "b.txt".
        append(QFile::encodeName(localPath.mid(localPath.lastIndexOf(QLatin1Char('/')) + 1)), st);
        return true;
    }
    DIR *dir = ::opendir(encodedPath.constData());
    if (!dir)
        return true;
    const int dirFd = ::dirfd(dir);
    while (dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat entryStat {};
        // AT_SYMLINK_NOFOLLOW describes the link itself, which is how links are recognised below.
        // An entry that vanished since readdir is left out.
        if (::fstatat(dirFd, entry->d_name, &entryStat, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(entryStat.st_mode)) {
            // A link is shown as what it points to, and only when that lies inside the home.
            const QString linkPath = localPath + QLatin1Char('/') + QFile::decodeName(name);
            // The second fstatat follows the link, so entryStat then holds the target's type, size
            // and time; a link with no target fails here and is skipped.
            if (!IsInsideRealFolder(linkPath, m_account.m_home.m_localPath)
                || ::fstatat(dirFd, entry->d_name, &entryStat, 0) != 0)
                continue;
        }
        append(name, entryStat);
    }
    ::closedir(dir);
    return true;
}
