#pragma once

#include "fileserver/CUser.h"
#include "fileserver/FtpTypes.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QSocketNotifier;
class CConnectThread;
class CDataChannel;

// The control connection of one session, with everything the session knows about
// itself: login state, current directory, data-connection settings, rename source
// and its own copy of the account. Lives in the session's thread.
class CControlChannel : public QObject
{
    Q_OBJECT

public:
    // Incoming text without CR LF beyond this is refused and dropped.
    static constexpr int kMaxLineLength = 4096;
    // Replies queued for a client that does not read beyond this end the session.
    static constexpr int kMaxPendingOutput = 256 * 1024;
    // Wrong passwords one connection may send; the last one closes it after a delay.
    static constexpr int kMaxLoginFailures = 3;

    CControlChannel(CConnectThread *owner, const CUser &account);
    ~CControlChannel() override;

    // Takes over an accepted, connected socket.
    bool Attach(int socketDescriptor);
    // The same for a connected stream that is not IPv4 (a socket pair standing in
    // for the network): the client's and the local address it answers for, host order.
    bool Attach(int socketDescriptor, uint32_t peerAddress, uint32_t localAddress);

    // Control connection (connection thread and control channel).
    bool NextCommand(QString &command, QString &argument);
    bool SendReply(const QString &text);
    bool IsConnectionLost() const;
    void CloseSocket();
    // A posted request (RequestCloseData / RequestEndSession) for this session.
    void PostRequest(int request);

    // Command interpreter.
    void ExecuteCommand();

    // Virtual file system.
    PathResult GetLocalFilePath(QString clientPath, AccessOp op, QString &localPath);
    PathResult GetLocalDirPath(QString clientPath, AccessOp op, QString &localPath);
    bool ResolvePath(const QString &virtualPath, QString &localPath);
    bool CheckAccess(const QString &localPath, AccessOp op) const;
    bool GetVirtualPath(const QString &localPath, QString &virtualPath) const;

    // Listing.
    bool BuildListing(const QString &argument, QByteArray &listing, bool namesOnly);

    // Data connection.
    bool OpenDataConnection();
    void DestroyDataConnection();
    // Posts the close request for the given data channel (the data side's end of a transfer).
    void PostCloseRequest(const CDataChannel *channel);

    CConnectThread *Owner() const { return m_ownerThread; }
    bool IsTransferRunning() const
    {
        return m_state == StateSendingList || m_state == StateSendingFile || m_state == StateReceivingFile;
    }
    uint32_t PeerAddressValue() const { return m_peerAddress; }
    uint32_t LocalAddressValue() const { return m_localAddress; }
    // Replies waiting for the client to read them.
    qsizetype PendingOutputSize() const { return m_outBuffer.size(); }

    CConnectThread *m_ownerThread;
    QString m_loginName;
    bool m_passive = false;
    int m_dataPort = -1;
    QString m_dataHost;
    CDataChannel *m_dataChannel = nullptr;
    SessionState m_state = StateLoggedOut;
    QStringList m_commands;
    bool m_renameIsFile = false;
    long long m_startOffset = 0;
    QString m_renameSource;
    QByteArray m_inBuffer;
    QString m_cwd;
    CUser m_account;

private:
    void OnReceive();
    void OnSendReady();
    void OnClose();
    void ProcessLines();
    bool WriteOut(const QByteArray &bytes);
    void OnCloseRequest(quint64 generation);
    void ExecutePort(const QString &argument);
    void ExecutePasv();
    void ExecuteList(const QString &argument, bool namesOnly);
    void ExecuteRetr(const QString &argument);
    void ExecuteStore(const QString &argument, bool append);
    void ExecuteCwd(const QString &argument);
    void ExecuteRename(int command, const QString &argument);
    void ExecuteDelete(int command, const QString &argument);
    void ExecuteMkd(const QString &argument);
    void ExecuteHelp(const QString &argument);
    void ExecutePass(const QString &argument);
    void ExecuteRest(const QString &argument);
    void RefuseFurtherLogins();
    void NewDataChannel();

    int m_socket = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_outBuffer;
    bool m_discardingLine = false;
    bool m_waitingForData = false;
    int m_loginFailures = 0;
    bool m_lockedOut = false;  // too many wrong passwords: no further command is read
    uint32_t m_peerAddress = 0;   // host byte order
    uint32_t m_localAddress = 0;  // host byte order
    quint64 m_dataGeneration = 0;
};
