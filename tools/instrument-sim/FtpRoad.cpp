/*
 * Drives one FTP session as a state machine: m_step names the reply being awaited, and each final
 * reply line moves it on, from the login to TYPE, then file by file to QUIT. A download is
 * complete once the server has confirmed it and the data connection has closed; it is then
 * compared with the package and reported, and the next file is opened. A refusal during login ends
 * the session, while a refused file is only recorded. Two timers are shared by all steps: m_idle
 * limits silence and m_delay serves the planned waits. Finish closes everything and emits finished
 * once.
 */
#include "tools/instrument-sim/FtpRoad.h"

#include "tools/instrument-sim/ExpectedPackage.h"

#include <QRegularExpression>
#include <QSignalBlocker>

namespace {
// Time allowed for the goodbye after QUIT.
constexpr int kQuitWaitMs = 2000;
} // namespace

// The config, the package and the report are kept as references, so they must outlive this object.
// The file list and the host are copied.
FtpRoad::FtpRoad(const SimConfig& config, const ExpectedPackage& package, const QStringList& files,
                 TransferReport& report, const QHostAddress& host, quint16 port, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_package(package)
    , m_files(files)
    , m_report(report)
    , m_host(host)
    , m_port(port)
{
    m_idle.setSingleShot(true);
    m_delay.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        // Silence after QUIT is no failure, since the files are already reported; the session just
        // ends.
        if (m_step == Step::Quit) {
            Finish();
            return;
        }
        Fail(QStringLiteral("no reply for %1 ms").arg(m_config.idleTimeoutMs));
        Finish();
    });
    connect(&m_control, &QTcpSocket::connected, this, [this] {
        emit transcript(QStringLiteral("connected to %1:%2").arg(m_host.toString()).arg(m_port));
        m_step = Step::Greeting;
    });
    connect(&m_control, &QTcpSocket::readyRead, this, &FtpRoad::OnControlReadable);
    connect(&m_control, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // A server that closes the line after QUIT raises an error here too, and that is the
        // expected end.
        if (m_step == Step::Quit || m_step == Step::Done) {
            Finish();
            return;
        }
        Fail(QStringLiteral("control connection: ") + m_control.errorString());
        Finish();
    });
    connect(&m_activeListener, &QTcpServer::newConnection, this, [this] {
        QTcpSocket* socket = m_activeListener.nextPendingConnection();
        // One data connection is taken for each PORT command, so the listener closes at once;
        // OpenData listens again for the next file.
        m_activeListener.close();
        // The PC's data connection must come from the PC.
        if (socket->peerAddress().toIPv4Address() != m_control.peerAddress().toIPv4Address()) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        // The server is the parent of the sockets it accepts. m_data is about to own this one, and
        // two owners would delete it twice.
        socket->setParent(nullptr);
        AttachData(socket);
    });
}

FtpRoad::~FtpRoad() = default;

// Nothing is sent before the delay has passed. The clock starts only with the connection attempt,
// so ElapsedMs leaves the key-press delay out.
void FtpRoad::Start()
{
    m_report.SetExpectedFiles(int(m_files.size()));
    emit transcript(QStringLiteral("waiting %1 ms for the key press").arg(m_config.keyDelayMs));
    m_delay.callOnTimeout(this, [this] {
        // m_delay is reused for the stall and for the pause after ABOR, each time with its own
        // handler. Unless the handler removes itself here, the next timeout would run it again and
        // open a second connection.
        m_delay.disconnect();
        m_clock.start();
        m_idle.start(m_config.idleTimeoutMs);
        BindSource(m_control);
        m_control.connectToHost(m_host, m_port);
    });
    m_delay.start(m_config.keyDelayMs);
}

void FtpRoad::Send(const QByteArray& command)
{
    // The password is a credential: it never reaches the transcript.
    emit transcript(QStringLiteral("> ") +
                    (command.startsWith("PASS ") ? QStringLiteral("PASS ****") : QString::fromLatin1(command)));
    m_control.write(command + "\r\n");
}

void FtpRoad::OnControlReadable()
{
    while (m_control.canReadLine()) {
        QByteArray line = m_control.readLine(4096);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        // Any line, even one that only continues a reply, proves the server alive and restarts the
        // silence limit.
        m_idle.start(m_config.idleTimeoutMs);
        // Only the last line of a reply ("ddd text") counts; "ddd-" lines continue it.
        static const QRegularExpression final(QStringLiteral("^(\\d{3})( |$)"));
        const QRegularExpressionMatch match = final.match(QString::fromLatin1(line));
        if (!match.hasMatch())
            continue;
        emit transcript(QStringLiteral("< ") + QString::fromLatin1(line));
        OnReply(match.captured(1).toInt(), QString::fromLatin1(line.mid(4)));
        // The reply may have ended the session, and Finish has then aborted the socket this loop
        // reads from.
        if (m_step == Step::Done)
            return;
    }
}

// Takes the code as the answer to the command that m_step stands for. A normal login runs 220,
// USER, 331, PASS, 230, CWD, 250, TYPE, 200, and then the first file.
void FtpRoad::OnReply(int code, const QString& text)
{
    const auto refused = [&](const QString& what) {
        Fail(QStringLiteral("%1 refused: %2 %3").arg(what).arg(code).arg(text));
        Quit();
    };
    switch (m_step) {
    case Step::Greeting:
        if (code != 220)
            return refused(QStringLiteral("connection"));
        m_step = Step::User;
        Send("USER " + m_config.ftpUser.toUtf8());
        break;
    case Step::User:
        // A server that needs no password answers USER with 230 directly, so PASS is skipped.
        if (code == 230) {
            m_step = Step::Cwd;
            Send("CWD /");
        } else if (code == 331) {
            m_step = Step::Pass;
            Send("PASS " + m_config.ftpPassword.toUtf8());
        } else {
            refused(QStringLiteral("USER"));
        }
        break;
    case Step::Pass:
        if (code != 230)
            return refused(QStringLiteral("login"));
        m_step = Step::Cwd;
        Send("CWD /");
        break;
    case Step::Cwd:
        if (code != 250)
            return refused(QStringLiteral("CWD"));
        m_step = Step::Type;
        Send("TYPE I");
        break;
    case Step::Type:
        if (code != 200)
            return refused(QStringLiteral("TYPE"));
        NextFile();
        break;
    case Step::Pasv:
        // From here on a refusal costs only the current file: EndFile records it and goes on to
        // the next one.
        if (code != 227)
            return EndFile(QStringLiteral("PASV refused: %1 %2").arg(code).arg(text));
        OnPassiveReply(text);
        break;
    case Step::Port:
        if (code != 200)
            return EndFile(QStringLiteral("PORT refused: %1 %2").arg(code).arg(text));
        m_step = Step::Retr;
        Send("RETR " + m_files[m_index].toUtf8());
        break;
    case Step::Retr:
    case Step::Transfer:
        if (code == 150 || code == 125) {
            // 150 or 125 must come before 226. A 226 that arrives while still in Retr is reported
            // as a failure of the file.
            m_step = Step::Transfer;
        } else if (code == 226 && m_step == Step::Transfer) {
            m_transferDone = true;
            MaybeEndFile();
        } else {
            EndFile(QStringLiteral("RETR: %1 %2").arg(code).arg(text));
        }
        break;
    case Step::Quit:
        // Other codes, such as a late reply to an earlier command, are passed over while the
        // goodbye is awaited.
        if (code == 220 || code == 221)
            Finish();
        break;
    default:
        break; // replies to ABOR and the like
    }
}

// Moves to the next file, or quits after the last one. m_index starts at -1, so the first call
// selects file 0.
void FtpRoad::NextFile()
{
    ++m_index;
    if (m_index >= m_files.size()) {
        Quit();
        return;
    }
    m_received.clear();
    m_transferDone = false;
    m_dataClosed = false;
    const bool stall = m_config.fault == SimFault::Stall || m_config.fault == SimFault::StallRestart;
    // faultAt counts from 1 while m_index counts from 0: with faultAt 3 the stall comes before
    // m_files[2]. m_restarted keeps the stall from being played again in the second session.
    if (stall && !m_restarted && m_index + 1 == m_config.faultAt) {
        emit transcript(QStringLiteral("fault: stalling %1 s before %2").arg(m_config.stallSeconds).arg(m_files[m_index]));
        // The silence is our own during the stall, so the idle limit must not end the session.
        // Step Idle makes OnReply ignore whatever arrives meanwhile.
        m_idle.stop();
        m_step = Step::Idle;
        m_delay.callOnTimeout(this, [this] {
            m_delay.disconnect();
            m_idle.start(m_config.idleTimeoutMs);
            if (m_config.fault == SimFault::StallRestart)
                Restart();
            else
                OpenData();
        });
        m_delay.start(m_config.stallSeconds * 1000);
        return;
    }
    OpenData();
}

// After a stall a real instrument may give up its session and fetch the whole
// update again: a new control connection and login, from the first file on.
void FtpRoad::Restart()
{
    emit transcript(QStringLiteral("fault: starting again from the first file on a new login"));
    m_restarted = true;
    if (m_data) {
        // Disconnecting comes before abort, or the closing socket would call back into a session
        // that is being torn down.
        m_data->disconnect(this);
        m_data->abort();
        m_data.release()->deleteLater();
    }
    m_activeListener.close();
    {
        const QSignalBlocker quiet(m_control); // a deliberate drop, not a failure
        m_control.abort();
    }
    // The second session fetches each file again, so entries from the first one would count twice.
    m_report.ClearFiles();
    m_index = -1;
    m_step = Step::Idle;
    BindSource(m_control);
    m_control.connectToHost(m_host, m_port);
}

// Opens the way for the data of m_files[m_index]. Passive mode asks the server for a port; active
// mode offers one of our own, and RETR waits until PORT is accepted.
void FtpRoad::OpenData()
{
    if (!m_config.ftpActive) {
        m_step = Step::Pasv;
        Send("PASV");
        return;
    }
    const QHostAddress local = m_control.localAddress();
    // Port 0 lets the system choose a free port. Listening must come first because the PORT
    // command has to name the port chosen.
    if (!m_activeListener.listen(local, 0)) {
        EndFile(QStringLiteral("cannot listen for the data connection: ") + m_activeListener.errorString());
        return;
    }
    const quint32 address = local.toIPv4Address();
    const quint16 port = m_activeListener.serverPort();
    m_step = Step::Port;
    // The port travels as two decimal bytes, high byte first: 50000 is sent as 195,80, since 195 *
    // 256 + 80 = 50000.
    Send(QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
             .arg(address >> 24)
             .arg((address >> 16) & 0xFF)
             .arg((address >> 8) & 0xFF)
             .arg(address & 0xFF)
             .arg(port >> 8)
             .arg(port & 0xFF)
             .toLatin1());
}

void FtpRoad::OnPassiveReply(const QString& text)
{
    static const QRegularExpression numbers(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
    const QRegularExpressionMatch match = numbers.match(text);
    // The last two of the six numbers form the port, so 195,80 gives 50000. A reply without six
    // numbers gives 0, which the range check below rejects.
    const int port = match.hasMatch() ? match.captured(5).toInt() * 256 + match.captured(6).toInt() : 0;
    if (port <= 0 || port > 65535) {
        EndFile(QStringLiteral("PASV reply without an address: ") + text);
        return;
    }
    // Connect to the server we logged in to, whatever address the reply names.
    auto* socket = new QTcpSocket;
    // The handlers are attached and the source address is bound before connecting: no signal is
    // missed, and a bind after the connection has started would come too late.
    AttachData(socket);
    BindSource(*socket);
    socket->connectToHost(m_control.peerAddress(), quint16(port));
    m_step = Step::Retr;
    Send("RETR " + m_files[m_index].toUtf8());
}

// The instrument's own address: the server tells instruments apart by it.
void FtpRoad::BindSource(QTcpSocket& socket)
{
    if (!m_config.ftpSource.isEmpty() && !socket.bind(QHostAddress(m_config.ftpSource), 0))
        emit transcript(QStringLiteral("cannot bind to %1: %2").arg(m_config.ftpSource, socket.errorString()));
}

// Takes ownership of the socket. In passive mode it is not connected yet, and in active mode the
// server may already have sent bytes.
void FtpRoad::AttachData(QTcpSocket* socket)
{
    m_data.reset(socket);
    connect(socket, &QTcpSocket::readyRead, this, &FtpRoad::OnDataReadable);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        m_dataClosed = true;
        MaybeEndFile();
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return; // the normal end of a download
        if (m_step == Step::Retr || m_step == Step::Transfer)
            EndFile(QStringLiteral("data connection: ") + m_data->errorString());
    });
    OnDataReadable(); // an accepted socket may hold data already
}

void FtpRoad::OnDataReadable()
{
    // Step Port counts too, because in active mode the server may connect and send before its
    // reply to PORT has been handled.
    if (!m_data || (m_step != Step::Retr && m_step != Step::Transfer && m_step != Step::Port))
        return;
    const QByteArray chunk = m_data->readAll();
    if (chunk.isEmpty())
        return;
    m_received += chunk;
    m_idle.start(m_config.idleTimeoutMs);
    // A planned fault strikes at the first bytes of the chosen file, so an empty file never sets
    // it off.
    if (m_index + 1 != m_config.faultAt)
        return;
    const QString name = m_files[m_index];
    if (m_config.fault == SimFault::Abort) {
        emit transcript(QStringLiteral("fault: aborting the download of %1").arg(name));
        // The step changes before the socket is aborted, so that the disconnected handler finds no
        // transfer to end and the file is reported once, by the line below.
        m_step = Step::Aborting;
        Send("ABOR");
        m_data->abort();
        m_report.AddFile({name, m_received.size(), false, QStringLiteral("download aborted (fault)")});
        m_delay.callOnTimeout(this, [this] {
            m_delay.disconnect();
            Quit();
        });
        // The pause lets the replies to ABOR arrive while OnReply still ignores them; QUIT follows
        // after half a second.
        m_delay.start(500);
    } else if (m_config.fault == SimFault::Drop) {
        emit transcript(QStringLiteral("fault: dropping the line during %1").arg(name));
        m_report.AddFile({name, m_received.size(), false, QStringLiteral("line dropped (fault)")});
        m_report.Fail(QStringLiteral("line dropped during %1 (fault)").arg(name));
        Finish();
    }
}

// The 226 and the closing of the data connection travel on different sockets and arrive in either
// order. Both handlers call this, and the later one ends the file.
void FtpRoad::MaybeEndFile()
{
    if (!m_transferDone || !m_dataClosed || m_step != Step::Transfer)
        return;
    // Bytes still buffered when the connection closed belong to the file; without them the size
    // check would fail.
    m_received += m_data->readAll();
    EndFile({});
}

// Closes the books on the current file and starts the next. An empty failure means the download
// itself worked; the content is then compared, but only if a package is loaded. Without one, a
// completed download counts as intact.
void FtpRoad::EndFile(const QString& failure)
{
    TransferReport::File file;
    file.name = m_files[m_index];
    file.bytes = m_received.size();
    file.problem = failure;
    if (file.problem.isEmpty() && m_package.IsLoaded()) {
        const std::optional<QByteArray> expected = m_package.Expected(file.name);
        if (!expected)
            file.problem = QStringLiteral("not in the package");
        else if (*expected != m_received)
            file.problem = expected->size() != m_received.size()
                               ? QStringLiteral("%1 bytes, package has %2").arg(m_received.size()).arg(expected->size())
                               : QStringLiteral("content differs from the package");
    }
    file.ok = file.problem.isEmpty();
    m_report.AddFile(file);
    emit transcript(QStringLiteral("  %1: %2 bytes, %3")
                        .arg(file.name)
                        .arg(file.bytes)
                        .arg(file.ok ? QStringLiteral("intact") : file.problem));
    if (m_data) {
        // The step may still be Transfer with 226 seen, so a disconnected signal from abort would
        // end the same file a second time.
        m_data->disconnect(this);
        m_data->abort();
        m_data.release()->deleteLater(); // may be inside one of its signals
    }
    m_activeListener.close();
    NextFile();
}

// Records the reason but leaves the session open; the caller follows with Quit or Finish.
void FtpRoad::Fail(const QString& reason)
{
    emit transcript(QStringLiteral("failed: ") + reason);
    m_report.Fail(reason);
}

void FtpRoad::Quit()
{
    if (m_step == Step::Quit || m_step == Step::Done)
        return;
    m_step = Step::Quit;
    Send("QUIT");
    // The idle timer is reused with a shorter limit, so a server that never answers QUIT cannot
    // hold up the end.
    m_idle.start(kQuitWaitMs);
}

void FtpRoad::Finish()
{
    // Several handlers can lead here for one event. Setting Done first makes the later calls
    // return, so finished is emitted once.
    if (m_step == Step::Done)
        return;
    m_step = Step::Done;
    m_idle.stop();
    m_delay.stop();
    if (m_data) {
        m_data->disconnect(this);
        m_data->abort();
        m_data.release()->deleteLater();
    }
    m_activeListener.close();
    // The handlers go before the abort, so that this deliberate close is not reported as a control
    // connection error.
    m_control.disconnect(this);
    m_control.abort();
    emit finished();
}
