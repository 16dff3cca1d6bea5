#pragma once
#include "tools/instrument-sim/ExpectedPackage.h"
#include "tools/instrument-sim/PtyLine.h"
#include "tools/instrument-sim/ScpiResponder.h"
#include "tools/instrument-sim/SimConfig.h"
#include "tools/instrument-sim/TransferReport.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <functional>
#include <memory>

class FtpRoad;
class QTcpSocket;
class SerialRoad;

// The simulated instrument: answers commands on its serial port (a pty) and
// its TCP command port, and after REBOOT takes the road the update command
// chose. Ends with finished() and an exit code: 0 only when every file
// arrived byte for byte.
class InstrumentSim : public QObject
{
    Q_OBJECT
public:
    enum ExitCode { ExitSuccess = 0, ExitFailed = 1, ExitUsage = 2, ExitStopped = 3 };

    explicit InstrumentSim(const SimConfig& config, QObject* parent = nullptr);
    ~InstrumentSim() override;

    bool Start(QString* error);
    QString PtyPath() const { return m_pty.SlavePath(); }
    QString PortLink() const { return m_portLink; } // the link in --ports-dir; "" without one
    quint16 TcpPort() const { return m_server.serverPort(); }
    const TransferReport& Report() const { return m_report; }
    QString SummaryLine() const;
    // Ends at once, as on SIGTERM: finished(ExitStopped) unless already over;
    // after an update that rebooted, with the update's own exit code.
    void Stop();
    // The firmware *IDN? names now.
    QString Firmware() const { return m_config.firmware; }

signals:
    void transcript(const QString& text);
    // The links and the TCP listener are there (at Start, or --appear-after later).
    void appeared();
    void finished(int exitCode);
    // With a reboot: the update is over (the summary is final) and the
    // instrument goes silent; back() when it answers again.
    void updateEnded();
    void back(const QString& firmware);

private:
    bool Appear(QString* error);
    bool MakePortLink(QString* error);
    void OnNewConnection();
    void OnTcpReadable(QTcpSocket* socket);
    void OnCommand(const QByteArray& line, const QString& link, const QHostAddress& peer,
                   const std::function<void(const QByteArray&)>& reply);
    void OnReboot();
    void OnRoadFinished();
    void LingerThenEnd();
    void End(int exitCode);
    void GoDown();
    void ComeBack();
    bool Answering() const { return !m_rebooted || m_back; }

    SimConfig m_config;
    ExpectedPackage m_package;
    ScpiResponder m_responder;
    PtyLine m_pty;
    QTcpServer m_server;
    QHostAddress m_commandPeer; // who sent the update command over TCP
    TransferReport m_report;
    std::unique_ptr<SerialRoad> m_serialRoad;
    std::unique_ptr<FtpRoad> m_ftpRoad;
    QElapsedTimer m_roadClock;
    QElapsedTimer m_roadEnd;
    static constexpr int kLingerMs = 3000; // longest wait for the PC to read the last line
    double m_seconds = 0.0; // REBOOT to the end
    bool m_rebooted = false;
    bool m_ended = false;
    bool m_updateEnded = false; // rebooting or back after it
    bool m_back = false;
    quint16 m_listenPort = 0;   // taken again after the reboot
    QString m_portLink;
};
