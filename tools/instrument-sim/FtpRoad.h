#pragma once
#include "tools/instrument-sim/SimConfig.h"
#include "tools/instrument-sim/TransferReport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

class ExpectedPackage;

// The instrument's side of the LAN road after REBOOT: an FTP client that logs
// in to the PC, fetches the files as the instrument names them (passive by
// default, active on request) and checks each against the package.
class FtpRoad : public QObject
{
    Q_OBJECT
public:
    FtpRoad(const SimConfig& config, const ExpectedPackage& package, const QStringList& files, TransferReport& report,
            const QHostAddress& host, quint16 port, QObject* parent = nullptr);
    ~FtpRoad() override;

    // Waits the key-press delay, then connects.
    void Start();
    qint64 ElapsedMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }

signals:
    void transcript(const QString& text);
    void finished();

private:
    enum class Step { Idle, Greeting, User, Pass, Cwd, Type, Pasv, Port, Retr, Transfer, Aborting, Quit, Done };

    void Send(const QByteArray& command);
    void OnControlReadable();
    void OnReply(int code, const QString& text);
    void NextFile();
    void Restart();
    void OpenData();
    void OnPassiveReply(const QString& text);
    void BindSource(QTcpSocket& socket);
    void AttachData(QTcpSocket* socket);
    void OnDataReadable();
    void MaybeEndFile();
    void EndFile(const QString& problem);
    void Fail(const QString& reason);
    void Quit();
    void Finish();

    const SimConfig& m_config;
    const ExpectedPackage& m_package;
    QStringList m_files;
    TransferReport& m_report;
    QHostAddress m_host;
    quint16 m_port;

    Step m_step = Step::Idle;
    int m_index = -1;
    QByteArray m_received;
    bool m_transferDone = false; // 226 seen
    bool m_dataClosed = false;
    bool m_restarted = false;    // the stall-restart fault has been played
    QTcpSocket m_control;
    std::unique_ptr<QTcpSocket> m_data;
    QTcpServer m_activeListener;
    QTimer m_idle;
    QTimer m_delay;
    QElapsedTimer m_clock;
};
