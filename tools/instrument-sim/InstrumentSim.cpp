/*
 * Plays the whole instrument: it answers commands over a pty and TCP until the responder asks for
 * a reboot, then runs the update over the serial or the FTP road. Start prepares the lines and
 * Appear makes them visible, at once or after a delay. When the road finishes, a successful update
 * may be followed by a silent reboot and a return with the new firmware; otherwise the run ends
 * with an exit code. The roads write their results to the shared report, which decides that code.
 */
#include "tools/instrument-sim/InstrumentSim.h"

#include "tools/instrument-sim/FtpRoad.h"
#include "tools/instrument-sim/SerialRoad.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <QTcpSocket>

namespace {
// Longest command line kept from a TCP client.
constexpr qint64 kMaxCommandLine = 4096;

QString Printable(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromLatin1(line);
}
} // namespace

InstrumentSim::InstrumentSim(const SimConfig& config, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_responder(m_config)
{
    connect(&m_responder, &ScpiResponder::note, this, &InstrumentSim::transcript);
    connect(&m_responder, &ScpiResponder::rebootRequested, this, &InstrumentSim::OnReboot);
    connect(&m_server, &QTcpServer::newConnection, this, &InstrumentSim::OnNewConnection);
}

InstrumentSim::~InstrumentSim()
{
    if (!m_config.ptyLink.isEmpty())
        QFile::remove(m_config.ptyLink);
    if (!m_portLink.isEmpty()) {
        // The link first: a port whose link is gone is unplugged.
        QFile::remove(m_portLink);
        QFile::remove(m_portLink + QStringLiteral(".port"));
    }
}

// The package, the pty and the address are checked first, so a bad setting is returned to the
// caller even when the appearance itself is delayed.
bool InstrumentSim::Start(QString* error)
{
    if (!m_config.packageDir.isEmpty() && !m_package.Load(m_config.packageDir, error))
        return false;
    if (m_config.pty) {
        m_pty.SetLineRate(m_config.lineRate);
        if (!m_pty.Open(error))
            return false;
        connect(&m_pty, &PtyLine::lineReceived, this, [this](const QByteArray& line) {
            if (!Answering())
                return; // the serial road owns the line now, or the instrument reboots
            OnCommand(line, QStringLiteral("serial"), {}, [this](const QByteArray& reply) {
                m_pty.WriteLine(reply.endsWith('\n') ? reply.chopped(1) : reply);
            });
        });
    }
    if (m_config.tcp && QHostAddress(m_config.listenHost).isNull()) {
        *error = QStringLiteral("not an address: %1").arg(m_config.listenHost);
        return false;
    }
    if (m_config.appearAfterSeconds == 0)
        return Appear(error);
    QTimer::singleShot(std::chrono::seconds(m_config.appearAfterSeconds), this, [this] {
        // Start has long returned by now, so a failure goes to the transcript and the report and
        // ends the run.
        QString error;
        if (!Appear(&error)) {
            emit transcript(error);
            m_report.Fail(error);
            End(ExitUsage);
        }
    });
    return true;
}

bool InstrumentSim::Appear(QString* error)
{
    if (m_config.pty && !m_config.ptyLink.isEmpty()) {
        // Creating a link fails where the name already exists, so one left by an earlier run is
        // removed first.
        QFile::remove(m_config.ptyLink);
        if (!QFile::link(m_pty.SlavePath(), m_config.ptyLink)) {
            *error = QStringLiteral("cannot create the link %1").arg(m_config.ptyLink);
            return false;
        }
    }
    if (m_config.pty && !m_config.portsDir.isEmpty() && !MakePortLink(error))
        return false;
    if (m_config.tcp && !m_server.listen(QHostAddress(m_config.listenHost), m_config.listenPort)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(m_config.listenHost)
                     .arg(m_config.listenPort)
                     .arg(m_server.errorString());
        return false;
    }
    // With a configured port of 0 the system picks one. Keeping it lets ComeBack listen where
    // clients already know the instrument.
    m_listenPort = m_server.serverPort(); // taken again after a reboot
    emit appeared();
    return true;
}

bool InstrumentSim::MakePortLink(QString* error)
{
    QString serial = m_config.serialNumber;
    // The serial number becomes part of a file name, so other characters are replaced: "AB/12 3"
    // turns into "AB_12_3".
    serial.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    const QString link = QDir(m_config.portsDir).filePath(QStringLiteral("usb-Tavrin_Instrument_Simulator_%1-if00").arg(serial));
    // The description first, so that whoever sees the link sees its ids.
    QFile description(link + QStringLiteral(".port"));
    // The ids are split at the colon, so "1234:abcd" gives vid 1234 and pid abcd. simplified()
    // turns line breaks into blanks, which keeps each value on its own line of the description.
    const QString text = QStringLiteral("kind=usb-cdc\nvid=%1\npid=%2\nserial=%3\nmanufacturer=%4\nproduct=%5\n")
                             .arg(m_config.usbIds.section(QLatin1Char(':'), 0, 0), m_config.usbIds.section(QLatin1Char(':'), 1, 1),
                                  m_config.serialNumber.simplified(), m_config.maker.simplified(),
                                  QStringLiteral("Tavrin instrument simulator"));
    // An old link goes before the description is rewritten, so that it is never seen beside ids
    // that are not its own.
    QFile::remove(link);
    if (!description.open(QIODevice::WriteOnly | QIODevice::Truncate) || description.write(text.toUtf8()) < 0) {
        *error = QStringLiteral("cannot write %1").arg(description.fileName());
        return false;
    }
    description.close();
    if (!QFile::link(m_pty.SlavePath(), link)) {
        *error = QStringLiteral("cannot create the link %1").arg(link);
        return false;
    }
    // Set only after the link exists; the destructor removes the link and its description only if
    // this is filled.
    m_portLink = link;
    return true;
}

// The accepted sockets remain children of m_server, which is how GoDown finds them. Each deletes
// itself once it is disconnected.
void InstrumentSim::OnNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        emit transcript(QStringLiteral("tcp: connection from %1:%2")
                            .arg(socket->peerAddress().toString())
                            .arg(socket->peerPort()));
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnTcpReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void InstrumentSim::OnTcpReadable(QTcpSocket* socket)
{
    // The second condition takes out data that has no line end; with canReadLine alone it would
    // pile up in the socket.
    while (socket->canReadLine() || socket->bytesAvailable() > kMaxCommandLine) {
        const QByteArray line = socket->readLine(kMaxCommandLine);
        if (!line.endsWith('\n'))
            continue; // part of an overlong line: dropped
        // The line has been read already and is thrown away, so commands sent during the update
        // are not answered after the return.
        if (!Answering())
            continue; // in update mode the command port is deaf
        OnCommand(line, QStringLiteral("tcp"), socket->peerAddress(),
                  [socket](const QByteArray& reply) { socket->write(reply); });
    }
}

// Shared by both links; reply sends the answer back the way the command came. An empty answer
// means that nothing is sent.
void InstrumentSim::OnCommand(const QByteArray& line, const QString& link, const QHostAddress& peer,
                              const std::function<void(const QByteArray&)>& reply)
{
    emit transcript(QStringLiteral("%1 < %2").arg(link, Printable(line)));
    // The peer is stored before Respond runs, because OnReboot picks the FTP host from it. A
    // serial command passes a null address and so clears an earlier TCP peer.
    if (line.startsWith("SERVICE:UPDATE"))
        m_commandPeer = peer;
    const QByteArray answer = m_responder.Respond(line);
    if (answer.isEmpty())
        return;
    emit transcript(QStringLiteral("%1 > %2").arg(link, Printable(answer)));
    reply(answer);
}

// Runs one update per object; later requests are ignored. The road and the files come from the
// command the responder has parsed.
void InstrumentSim::OnReboot()
{
    if (m_rebooted)
        return;
    m_rebooted = true;
    QStringList files = m_responder.Command().Files();
    if (m_config.fault == SimFault::FourFiles)
        files.removeAll(QStringLiteral("NewVers"));
    emit transcript(QStringLiteral("rebooting into update mode"));
    m_roadClock.start();
    if (m_responder.Command().GetRoad() == UpdateCommand::Road::Serial) {
        if (!m_pty.IsOpen()) {
            m_report.Fail(QStringLiteral("serial update ordered, but the simulator has no serial port"));
            End(ExitFailed);
            return;
        }
        m_serialRoad = std::make_unique<SerialRoad>(m_config, m_pty, m_package, files, m_report);
        connect(m_serialRoad.get(), &SerialRoad::transcript, this,
                [this](const QString& text) { emit transcript(QStringLiteral("serial ") + text); });
        // The queued connection lets the road return from its own Finish before the result is
        // handled; the same holds for the FTP road below.
        connect(m_serialRoad.get(), &SerialRoad::finished, this, &InstrumentSim::OnRoadFinished, Qt::QueuedConnection);
        m_serialRoad->Start();
        return;
    }
    // The FTP server runs on the PC that gave the command; HIPA names it too.
    QHostAddress host(m_config.ftpHost);
    // The first usable address wins: the configured host, the sender of the command, the address
    // the responder holds, then this machine. An update ordered over the serial line has no
    // sender, so it falls through to the third.
    if (host.isNull())
        host = m_commandPeer;
    if (host.isNull())
        host = QHostAddress(m_responder.HostAddress());
    if (host.isNull())
        host = QHostAddress::LocalHost;
    m_ftpRoad = std::make_unique<FtpRoad>(m_config, m_package, files, m_report, host, m_config.ftpPort);
    connect(m_ftpRoad.get(), &FtpRoad::transcript, this,
            [this](const QString& text) { emit transcript(QStringLiteral("ftp ") + text); });
    connect(m_ftpRoad.get(), &FtpRoad::finished, this, &InstrumentSim::OnRoadFinished, Qt::QueuedConnection);
    m_ftpRoad->Start();
}

void InstrumentSim::OnRoadFinished()
{
    // A real instrument keeps its line up after the last message; the PC must
    // get to read "##SUCCESSFUL##" before this process hangs the pty up.
    m_roadEnd.start();
    LingerThenEnd();
}

// Calls itself every 20 ms until the pty has delivered its output or kLingerMs has passed. An FTP
// update has nothing to wait for and goes straight on.
void InstrumentSim::LingerThenEnd()
{
    if (m_ended)
        return;
    if (m_serialRoad && !m_pty.Delivered() && m_roadEnd.elapsed() < kLingerMs) {
        QTimer::singleShot(20, this, &InstrumentSim::LingerThenEnd);
        return;
    }
    // A negative rebootSeconds turns the reboot off, while 0 still plays it without a pause. A
    // failed update ends at once in either case.
    if (m_config.rebootSeconds >= 0 && m_report.Success()) {
        GoDown();
        return;
    }
    End(m_report.Success() ? ExitSuccess : ExitFailed);
}

// Ends the update but not the run. The duration is fixed here, so the silence and the time after
// the return do not count in the summary.
void InstrumentSim::GoDown()
{
    m_updateEnded = true;
    m_seconds = m_roadClock.isValid() ? m_roadClock.elapsed() / 1000.0 : 0.0;
    // A rebooting instrument: connections drop, the command port refuses and
    // the serial line stays quiet.
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
        socket->abort();
    m_server.close();
    emit updateEnded();
    if (m_config.fault == SimFault::NoReturn) {
        emit transcript(QStringLiteral("rebooting: never coming back"));
        // No return is scheduled, so the run stays in this state until it is stopped.
        return;
    }
    emit transcript(QStringLiteral("rebooting: silent for %1 s").arg(m_config.rebootSeconds));
    QTimer::singleShot(m_config.rebootSeconds * 1000, this, &InstrumentSim::ComeBack);
}

void InstrumentSim::ComeBack()
{
    // The run may have been stopped during the silence.
    if (m_ended)
        return;
    // The package's version becomes the firmware, unless the fault asks for the old one or the
    // package names none.
    if (m_config.fault != SimFault::KeepVersion && !m_package.Version().isEmpty())
        m_config.firmware = m_package.Version();
    if (m_config.tcp && !m_server.listen(QHostAddress(m_config.listenHost), m_listenPort))
        emit transcript(QStringLiteral("cannot listen again on port %1: %2").arg(m_listenPort).arg(m_server.errorString()));
    m_back = true;
    emit transcript(QStringLiteral("back: firmware %1").arg(m_config.firmware));
    emit back(m_config.firmware);
}

// Once the update has ended, stopping is the normal way out and the report decides the exit code.
// Before that it counts as a failure with a code of its own.
void InstrumentSim::Stop()
{
    if (m_ended)
        return;
    if (m_updateEnded) {
        End(m_report.Success() ? ExitSuccess : ExitFailed);
        return;
    }
    m_report.Fail(QStringLiteral("stopped before the update ended"));
    End(ExitStopped);
}

void InstrumentSim::End(int exitCode)
{
    if (m_ended)
        return;
    m_ended = true;
    // GoDown has already fixed the duration of a finished update. If no road was ever started, it
    // is 0.
    if (!m_updateEnded)
        m_seconds = m_roadClock.isValid() ? m_roadClock.elapsed() / 1000.0 : 0.0;
    emit finished(exitCode);
}

QString InstrumentSim::SummaryLine() const
{
    return m_report.SummaryLine(m_seconds);
}
