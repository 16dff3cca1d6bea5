// The command interpreter: one queued line of a session, its reply and its
// change of session state.
#include "fileserver/CControlChannel.h"

#include "fileserver/CConnectThread.h"
#include "fileserver/CDataChannel.h"
#include "fileserver/CFileServer.h"
#include "fileserver/CommandTable.h"
#include "fileserver/FtpArguments.h"
#include "fileserver/PathUtils.h"
#include "fileserver/RequestedFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#include <stdio.h>
#include <unistd.h>

namespace {
const QString kBadArgument = QStringLiteral("501 Syntax error in parameters or arguments.");

// No file name of a release holds a control character; a NUL would cut the name
// short in the system call after the fence has judged the whole of it.
bool HasControlCharacter(const QString &text)
{
    // Below 0x20 lie NUL, tab, CR and LF; 0x7f is DEL.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// Commands that need the one data connection of the session.
bool UsesDataConnection(int id)
{
    // PORT and PASV count although they carry no file data: PASV destroys the present channel, and
    // PORT changes the settings that belong to it.
    switch (id) {
    case CmdList:
    case CmdNlst:
    case CmdRetr:
    case CmdStor:
    case CmdAppe:
    case CmdPort:
    case CmdPasv:
    case CmdPasw:
        return true;
    default:
        return false;
    }
}

}

// Takes one line from m_commands and passes it through a fixed row of checks; the first that fails
// sends the only reply. The order decides what a client sees: an unknown command gets 530 before
// login and 502 after it, and a missing argument gets 501 even before login.
void CControlChannel::ExecuteCommand()
{
    QString command;
    QString argument;
    if (!NextCommand(command, argument))
        return;
    // Noted ahead of the checks, so commands that are refused below are reported too.
    m_ownerThread->Server()->NoteCommand(m_peerAddress, command, argument);
    const int id = FindCommand(command);
    // An unknown command has a negative id, so the range test must come before the table is
    // indexed.
    if (id >= 0 && g_commands[id].takesArgument && argument.isEmpty()) {
        SendReply(QStringLiteral("501 Syntax error: Invalid number of parameters."));
        return;
    }
    // This covers user names and passwords as well as paths, since it runs for whatever command
    // carries the argument.
    if (HasControlCharacter(argument)) {
        SendReply(kBadArgument);
        return;
    }
    if (id != CmdUser && id != CmdPass && m_state == StateLoggedOut) {
        SendReply(QStringLiteral("530 Please login with USER and PASS."));
        return;
    }
    if (id < 0) {
        SendReply(QStringLiteral("502 Command not implemented - Try HELP."));
        return;
    }
    if (UsesDataConnection(id) && IsTransferRunning()) {
        // The running transfer owns the data connection; it goes on unchanged.
        SendReply(QStringLiteral("425 Data connection busy: a transfer is in progress."));
        return;
    }
    if ((id == CmdUser || id == CmdPass) && IsTransferRunning()) {
        // A new login would reset the state the running transfer depends on.
        SendReply(QStringLiteral("503 Bad sequence of commands: a transfer is in progress."));
        return;
    }
    CFileServer *server = m_ownerThread->Server();
    switch (id) {
    case CmdUser:
        // USER ends the current login at once, before any password is seen. The session then
        // accepts only USER and PASS until a PASS succeeds.
        m_state = StateLoggedOut;
        m_ownerThread->SetLoggedIn(false);
        m_loginName = argument;
        SendReply(QStringLiteral("331 Password required for %1").arg(argument));
        break;
    case CmdPass:
        ExecutePass(argument);
        break;
    case CmdQuit:
    case CmdBye:
        SendReply(QStringLiteral("220 %1").arg(server->GetGoodbye()));
        // If the 220 could not be sent whole, CloseSocket makes a last attempt with what is still
        // queued. It may also follow a failed SendReply that has already closed the socket, as a
        // second call finds nothing left to close.
        CloseSocket();
        PostRequest(RequestEndSession);
        break;
    case CmdNoop:
        SendReply(QStringLiteral("200 OK"));
        break;
    case CmdSyst:
        SendReply(QStringLiteral("215 UNIX emulated by Dorvan's FTP Server."));
        break;
    case CmdType:
        // The type is only acknowledged; nothing is stored here, so a later transfer finds no
        // trace of it in this object.
        SendReply(QStringLiteral("200 Type set to %1").arg(argument));
        break;
    case CmdPwd:
    case CmdXpwd:
        SendReply(QStringLiteral("257 \"%1\" is current directory.").arg(m_cwd));
        break;
    case CmdCwd:
    case CmdXcwd:
        ExecuteCwd(argument);
        break;
    case CmdCdup:
        // CDUP is CWD with "..", so it meets the same path and access checks and gets the same
        // replies.
        ExecuteCwd(QStringLiteral(".."));
        break;
    case CmdList:
    case CmdNlst:
        ExecuteList(argument, id == CmdNlst);
        break;
    case CmdRetr:
        ExecuteRetr(argument);
        break;
    case CmdStor:
    case CmdAppe:
        ExecuteStore(argument, id == CmdAppe);
        break;
    case CmdRest:
        ExecuteRest(argument);
        break;
    case CmdSize: {
        QString localPath;
        // Asked with the download right, so an account learns a file's size only where it may also
        // fetch the file.
        const PathResult result = GetLocalFilePath(argument, AccessDownload, localPath);
        if (result == PathFileNotFound)
            SendReply(QStringLiteral("550 File not found."));
        else if (result == PathAccessDenied)
            SendReply(QStringLiteral("550 Permission denied."));
        else
            SendReply(QStringLiteral("213 %1").arg(QFileInfo(localPath).size()));
        break;
    }
    case CmdDele:
    case CmdRmd:
    case CmdXrmd:
        ExecuteDelete(id, argument);
        break;
    case CmdMkd:
    case CmdXmkd:
        ExecuteMkd(argument);
        break;
    case CmdRnfr:
    case CmdRnto:
        ExecuteRename(id, argument);
        break;
    case CmdPort:
        ExecutePort(argument);
        break;
    case CmdPasv:
    case CmdPasw:
        ExecutePasv();
        break;
    case CmdAbor:
        // The aborted transfer gets its 426 before the ABOR's own reply; nothing of it
        // is left behind to answer later.
        if (IsTransferRunning())
            SendReply(QStringLiteral("426 Data connection closed."));
        // Does nothing without a channel, so an ABOR sent while idle gets the 226 alone.
        DestroyDataConnection();
        // DestroyDataConnection leaves m_state as it is. Without this line IsTransferRunning would
        // stay true and later transfers and logins would be refused as busy.
        m_state = StateIdle;
        SendReply(QStringLiteral("226 ABOR command successful."));
        break;
    case CmdHelp:
        ExecuteHelp(argument);
        break;
    default:
        break;
    }
}

// Checks the password against the account named by the last USER. On success m_account holds the
// session's own copy of that account and the session starts in the virtual root.
void CControlChannel::ExecutePass(const QString &argument)
{
    if (m_loginName.isEmpty()) {
        SendReply(QStringLiteral("503 Login with USER first."));
        return;
    }
    CFileServer *server = m_ownerThread->Server();
    // The order matters: FindAccount fills m_account, and the two tests after it read what it has
    // filled in.
    if (server->Accounts().FindAccount(m_loginName, m_account) && argument == m_account.m_password
        && !m_account.m_disabled) {
        m_cwd = QStringLiteral("/");
        m_state = StateIdle;
        m_ownerThread->SetLoggedIn(true);
        // Events go out before their reply: a client that has read it finds them noted.
        server->NoteEvent(FileServerEvent::LoggedIn, m_peerAddress);
        SendReply(QStringLiteral("230 User successfully logged in."));
        return;
    }
    server->NoteEvent(FileServerEvent::LoginRefused, m_peerAddress);
    // An unknown name, a wrong password and a disabled account get the same text, so the reply
    // does not tell which it was.
    SendReply(QStringLiteral("530 Not logged in, user or password incorrect!"));
    // Counted per connection, whatever USER came between: guessing needs new connections.
    if (++m_loginFailures >= kMaxLoginFailures)
        RefuseFurtherLogins();
}

void CControlChannel::RefuseFurtherLogins()
{
    // No further line is read; the delay is a timer of this session's event loop,
    // so a stop or an end request ends the session at once.
    m_lockedOut = true;
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    // With this object as its context the timer is dropped if the channel is destroyed first, so
    // the lambda cannot run on a dead session.
    QTimer::singleShot(m_ownerThread->Timings().loginFailDelayMs, this, [this] {
        SendReply(QStringLiteral("421 Too many failed login attempts, closing control connection."));
        CloseSocket();
        PostRequest(RequestEndSession);
    });
}

void CControlChannel::ExecuteRest(const QString &argument)
{
    const long long marker = ParseRestMarker(argument);
    // A negative value means the text was no valid marker. Zero is valid and takes back an earlier
    // marker.
    if (marker < 0) {
        SendReply(kBadArgument);
        return;
    }
    // Kept for the next RETR. STOR and APPE overwrite it, and DestroyDataConnection clears it
    // along with a channel.
    m_startOffset = marker;
    SendReply(QStringLiteral("350 Restarting at %1.").arg(m_startOffset));
}

void CControlChannel::ExecuteCwd(const QString &argument)
{
    QString localPath;
    const PathResult result = GetLocalDirPath(argument, AccessList, localPath);
    if (result == PathNotFound) {
        SendReply(QStringLiteral("550 \"%1\": Directory not found.").arg(argument));
    } else if (result == PathAccessDenied) {
        SendReply(QStringLiteral("550 \"%1\": Permission denied.").arg(argument));
    } else {
        QString virtualPath;
        // The directory is stored as converted back from the resolved local path, not as the
        // client typed it, so relative input such as ".." does not pile up in m_cwd. If the
        // conversion fails, the old directory stays and the reply names it.
        if (GetVirtualPath(localPath, virtualPath))
            m_cwd = virtualPath;
        SendReply(QStringLiteral("250 \"%1\" is current directory.").arg(m_cwd));
    }
}

void CControlChannel::ExecuteList(const QString &argument, bool namesOnly)
{
    QByteArray listing;
    // The whole listing is built before the 150 goes out, so a bad path is answered with a plain
    // 550 and no data connection is opened. BuildListing has sent that reply itself when it
    // returns false.
    if (!BuildListing(argument, listing, namesOnly))
        return;
    SendReply(QStringLiteral("150 Opening ASCII mode data connection for directory list."));
    if (!OpenDataConnection()) {
        DestroyDataConnection();
        return;
    }
    // With nothing to send no transfer is started, so the 226 has to come from here. Deleting the
    // channel first closes the connection, which the client reads as an empty listing.
    if (listing.isEmpty()) {
        DestroyDataConnection();
        SendReply(QStringLiteral("226 Transfer complete."));
        m_state = StateIdle;
        return;
    }
    // Set before the data starts, so that IsTransferRunning already holds while SendListing runs.
    m_state = StateSendingList;
    m_dataChannel->SendListing(listing);
}

void CControlChannel::ExecuteRetr(const QString &argument)
{
    QString localPath;
    // The path is resolved first but judged only after the request has been announced and the
    // pause is over, so refused requests are noted and delayed like the others.
    const PathResult result = GetLocalFilePath(argument, AccessDownload, localPath);
    CFileServer *server = m_ownerThread->Server();
    // The LAN monitor learns the name before the first byte of the file is sent.
    const QString requested = argument.toLower();
    SetRequestedFile(requested);
    server->SetRequestedFile(m_peerAddress, requested);
    server->NoteEvent(FileServerEvent::FileRequested, m_peerAddress, argument);
    // Every request ends in FileDone or FileFailed; those that never reach a transfer fail here.
    const auto refuse = [&](const QString &reply) {
        server->NoteEvent(FileServerEvent::FileFailed, m_peerAddress, argument);
        if (!reply.isEmpty())
            SendReply(reply);
    };
    if (!m_ownerThread->PauseUnlessEnding(m_ownerThread->Timings().retrPauseMs)) {
        refuse(QString());  // the session is ending
        return;
    }
    if (result == PathFileNotFound) {
        refuse(QStringLiteral("550 File not found."));
        return;
    }
    if (result == PathAccessDenied) {
        refuse(QStringLiteral("550 Permission denied."));
        return;
    }
    // For a file of 1000 bytes marker 999 passes and 1000 is refused. The test for a marker above
    // zero lets an empty file through, where 0 >= 0 would otherwise refuse a plain RETR.
    if (m_startOffset > 0 && m_startOffset >= QFileInfo(localPath).size()) {
        // Nothing lies at or past the end to restart from; the marker is spent.
        m_startOffset = 0;
        refuse(QStringLiteral("554 Requested action not taken: invalid REST parameter."));
        return;
    }
    SendReply(QStringLiteral("150 Opening BINARY mode data connection for file transfer."));
    if (!OpenDataConnection()) {
        m_state = StateIdle;
        DestroyDataConnection();
        refuse(QString());
        return;
    }
    // Set before SendFile, so the transfer counts as running from its first step and USER, PASV or
    // another RETR is refused meanwhile.
    m_state = StateSendingFile;
    m_dataChannel->SendFile(localPath, argument);
}

void CControlChannel::ExecuteStore(const QString &argument, bool append)
{
    QString localPath;
    const PathResult result = GetLocalFilePath(argument, AccessUpload, localPath);
    // For an upload this result means that the name cannot be used, not that the file is missing,
    // hence the different text.
    if (result == PathFileNotFound) {
        SendReply(QStringLiteral("550 Filename invalid."));
        return;
    }
    if (result == PathAccessDenied) {
        SendReply(QStringLiteral("550 Permission denied."));
        return;
    }
    // A REST marker does not apply to uploads: STOR begins at 0, and APPE takes the present size,
    // so a file of 500 bytes gives 500.
    m_startOffset = 0;
    if (append && PathExists(localPath, false))
        m_startOffset = QFileInfo(localPath).size();
    SendReply(QStringLiteral("150 Opening BINARY mode data connection for file transfer."));
    if (!OpenDataConnection()) {
        m_state = StateIdle;
        DestroyDataConnection();
        return;
    }
    m_state = StateReceivingFile;
    m_dataChannel->ReceiveFile(localPath);
}

void CControlChannel::ExecuteDelete(int command, const QString &argument)
{
    QString localPath;
    if (command == CmdDele) {
        const PathResult result = GetLocalFilePath(argument, AccessDelete, localPath);
        if (result == PathFileNotFound) {
            SendReply(QStringLiteral("550 File not found."));
        } else if (result == PathAccessDenied) {
            SendReply(QStringLiteral("550 Permission denied."));
        } else {
            // The replies name the file by its virtual path, so the server's own folder layout is
            // not shown to the client.
            QString virtualPath;
            GetVirtualPath(localPath, virtualPath);
            if (::unlink(QFile::encodeName(localPath).constData()) == 0)
                SendReply(QStringLiteral("250 File \"%1\" was deleted successfully.").arg(virtualPath));
            else
                SendReply(QStringLiteral("450 Internal error deleting the file: \"%1\".").arg(virtualPath));
        }
        return;
    }
    const PathResult result = GetLocalDirPath(argument, AccessDelete, localPath);
    if (result == PathNotFound) {
        SendReply(QStringLiteral("550 Directory not found."));
    } else if (result == PathAccessDenied) {
        SendReply(QStringLiteral("550 Permission denied."));
    } else if (::rmdir(QFile::encodeName(localPath).constData()) == 0) {
        // Success is decided by rmdir itself, which removes only an empty directory; there is no
        // separate check for contents that could be out of date.
        SendReply(QStringLiteral("250 Directory deleted successfully."));
    } else if (errno == ENOTEMPTY || errno == EEXIST) {
        SendReply(QStringLiteral("550 Directory not empty."));
    } else {
        SendReply(QStringLiteral("450 Internal error deleting the directory."));
    }
}

void CControlChannel::ExecuteMkd(const QString &argument)
{
    QString localPath;
    const PathResult result = GetLocalDirPath(argument, AccessCreateDir, localPath);
    // Finding the directory is the failure here: PathOk means that it already exists.
    if (result == PathOk)
        SendReply(QStringLiteral("550 Directory already exists."));
    else if (result == PathAccessDenied)
        SendReply(QStringLiteral("550 Can't create directory. Permission denied."));
    else if (CreateDirectoryPath(localPath))
        SendReply(QStringLiteral("250 Directory created successfully."));
    else
        SendReply(QStringLiteral("450 Internal error creating the directory."));
}

void CControlChannel::ExecuteRename(int command, const QString &argument)
{
    QString localPath;
    if (command == CmdRnfr) {
        // RNFR does not say whether it names a file or a directory, so the file lookup is tried
        // first. If that fails for any reason its result is dropped, and the directory lookup
        // decides the reply.
        if (GetLocalFilePath(argument, AccessRename, localPath) == PathOk) {
            m_renameSource = localPath;
            m_renameIsFile = true;
            SendReply(QStringLiteral("350 File exists, ready for destination name."));
            return;
        }
        const PathResult result = GetLocalDirPath(argument, AccessRename, localPath);
        if (result == PathOk) {
            m_renameSource = localPath;
            m_renameIsFile = false;
            SendReply(QStringLiteral("350 Directory exists, ready for destination name."));
        } else if (result == PathAccessDenied) {
            SendReply(QStringLiteral("550 Permission denied."));
        } else {
            SendReply(QStringLiteral("550 File/directory not found."));
        }
        return;
    }
    if (m_renameSource.isEmpty()) {
        SendReply(QStringLiteral("503 Bad sequence of commands."));
        return;
    }
    // The target is looked up as the same kind as the source, as recorded by RNFR in
    // m_renameIsFile.
    const PathResult result = m_renameIsFile ? GetLocalFilePath(argument, AccessRename, localPath)
                                             : GetLocalDirPath(argument, AccessRename, localPath);
    const QString kind = m_renameIsFile ? QStringLiteral("File") : QStringLiteral("Directory");
    // rename() would silently replace an existing file, so a target that is found is refused
    // before the call.
    if (result == PathOk) {
        SendReply(QStringLiteral("550 %1 already exists.").arg(kind));
    } else if (result == PathAccessDenied) {
        SendReply(QStringLiteral("550 Permission denied."));
    } else {
        QString virtualPath;
        GetVirtualPath(m_renameSource, virtualPath);
        // A target whose folder does not resolve was never filled in: nothing to move to.
        const bool moved = !localPath.isEmpty()
            && CheckAccess(localPath.left(localPath.lastIndexOf(QLatin1Char('/'))), AccessRename)
            && ::rename(QFile::encodeName(m_renameSource).constData(), QFile::encodeName(localPath).constData()) == 0;
        if (moved)
            SendReply(QStringLiteral("250 %1 \"%2\" renamed successfully.").arg(kind, virtualPath));
        else
            SendReply(QStringLiteral("450 Internal error renaming the %1: \"%2\".").arg(kind.toLower(), virtualPath));
    }
}

void CControlChannel::ExecutePort(const QString &argument)
{
    uint32_t address = 0;
    int port = 0;
    if (!ParsePortArgument(argument, address, port)) {
        SendReply(QStringLiteral("501 Syntax error: Invalid number of parameters."));
        return;
    }
    // No data connections to third parties (FTP bounce) or to privileged ports.
    if (address != m_peerAddress || port < 1024) {
        SendReply(QStringLiteral("504 Port command refused: address or port not allowed."));
        return;
    }
    m_dataHost = QStringLiteral("%1.%2.%3.%4")
                     .arg(address >> 24)
                     .arg((address >> 16) & 0xff)
                     .arg((address >> 8) & 0xff)
                     .arg(address & 0xff);
    m_dataPort = port;
    m_passive = false;
    SendReply(QStringLiteral("200 Port command successful."));
}

void CControlChannel::ExecutePasv()
{
    // The session has one data channel, and NewDataChannel overwrites the pointer without
    // deleting, so the old one must go first.
    DestroyDataConnection();
    NewDataChannel();
    // The listener uses the address at which the client reached the control connection, and the
    // reply below announces the same one.
    if (!m_dataChannel->CreatePassive(m_localAddress)) {
        DestroyDataConnection();
        SendReply(QStringLiteral("421 Failed to create socket."));
        return;
    }
    SendReply(PassiveModeReply(m_localAddress, m_dataChannel->ListeningPort()));
    // Set after DestroyDataConnection, which clears it. On the failure path above it stays false.
    m_passive = true;
}

void CControlChannel::ExecuteHelp(const QString &argument)
{
    if (argument.isEmpty()) {
        SendReply(HelpListing());
        return;
    }
    // NextCommand puts only the command word in upper case, so the argument of HELP needs a lookup
    // that ignores case.
    const int id = FindCommandNoCase(argument);
    if (id >= 0)
        SendReply(QStringLiteral("214 %1").arg(QLatin1String(g_commands[id].help)));
    else
        SendReply(QStringLiteral("501 Unknown command %1").arg(argument));
}
