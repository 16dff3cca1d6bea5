#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>

class QSocketNotifier;
class CConnectThread;
class CControlChannel;

// The data connection of one session: a passive listener (PASV) or an active
// connection (PORT), then one transfer of a file or a listing. Event-driven and
// non-blocking; lives in the session's thread. Files travel in 4096-byte blocks
// of accounting; the bytes of a download go from the file to the socket inside
// the kernel, so memory use does not grow with the file.
class CDataChannel : public QObject
{
    Q_OBJECT

public:
    static constexpr int kBlockSize = 4096;

    CDataChannel(CControlChannel *owner, quint64 generation);
    ~CDataChannel() override;

    // Passive mode: listen on the given local IPv4 address (host order), any port.
    bool CreatePassive(uint32_t localAddress);
    int ListeningPort() const;
    // Active mode: start a non-blocking connect; false with errno on an immediate failure.
    bool CreateSocket();
    bool Connect(uint32_t address, int port);

    void SendListing(const QByteArray &listing);
    // requestedName: the RETR argument as the client gave it, reported with the download's end.
    void SendFile(const QString &localPath, const QString &requestedName);
    void ReceiveFile(const QString &localPath);
    bool OpenFileForSend(const QString &localPath);
    bool OpenFileForReceive(const QString &localPath);
    int ReceiveChunk();

    quint64 Generation() const { return m_generation; }
    bool IsFinished() const { return m_finished; }

    bool m_bConnected = false;
    qint64 m_nSent = 0;
    qint64 m_nTotal = 0;
    int m_file = -1;
    QByteArray m_strListing;
    CControlChannel *const m_pOwner;

signals:
    void connectionReady();

private:
    void OnAccept();
    void OnConnect();
    void OnSend();
    void OnReceive();
    void OnClose();
    void SendFileBlocks();
    void SendListingBlocks();
    void EndTransfer(const char *reply, int status);
    void CloseFile();
    void CloseSocket();
    void Adopt(int socket);
    void NoteSent(qint64 n);
    void ReportDownloadEnd(int status);

    int m_socket = -1;
    int m_listenSocket = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QSocketNotifier *m_acceptNotifier = nullptr;
    bool m_connecting = false;
    bool m_finished = false;
    const quint64 m_generation;
    CConnectThread *const m_session;  // the owner's; kept here for the destructor
    const uint32_t m_peerAddress;
    // The download this channel serves: its name as requested, the bytes this
    // transfer sent, and whether its end is still to be reported.
    QString m_requestedName;
    qint64 m_fileBytesSent = 0;
    bool m_downloadOpen = false;
};
