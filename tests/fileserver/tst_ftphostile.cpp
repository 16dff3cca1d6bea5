// Clients that misbehave, on purpose or not: control characters in paths,
// unused data connections, silent connections, bursts, a stop while every
// session is busy, transfer and login commands sent while a transfer runs,
// probes of what lies outside the home, password guessing, bad restart markers
// and clients that half-close.
#include "tests/fileserver/FtpTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <vector>

#include <sys/socket.h>

namespace {
const QString kBadArgument = QStringLiteral("501 Syntax error in parameters or arguments.");
const QString kBusy = QStringLiteral("425 Data connection busy: a transfer is in progress.");
const QString kOpening = QStringLiteral("150 Opening BINARY mode data connection for file transfer.");
const QString kLoginTimeOut = QStringLiteral("421 Login time-out, closing control connection.");
const QString kDenied = QStringLiteral("550 Permission denied.");
const QString kWrongLogin = QStringLiteral("530 Not logged in, user or password incorrect!");
const QString kTooManyFailures = QStringLiteral("421 Too many failed login attempts, closing control connection.");
const QString kLoginBusy = QStringLiteral("503 Bad sequence of commands: a transfer is in progress.");
const QString kBadMarker = QStringLiteral("554 Requested action not taken: invalid REST parameter.");

// The data port announced by a 227 reply, or 0.
int PassivePort(const QString &reply)
{
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("\\((\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)\\)")).match(reply);
    return match.hasMatch() ? match.captured(5).toInt() * 256 + match.captured(6).toInt() : 0;
}

bool ConnectData(QTcpSocket &data, int port)
{
    data.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    QDeadlineTimer deadline(10000);
    while (data.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        data.waitForConnected(5);
    }
    return data.state() == QAbstractSocket::ConnectedState;
}

// Reads the data connection to its end.
QByteArray Drain(QTcpSocket &data)
{
    QByteArray received;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && data.state() != QAbstractSocket::UnconnectedState) {
        received += data.readAll();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        data.waitForReadyRead(5);
    }
    return received + data.readAll();
}

// Deterministic bytes, large enough to fill the loopback's socket buffers many times over.
QByteArray BigContent()
{
    QByteArray bytes(32 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); i += 4) {
        const uint32_t word = uint32_t(i) * 2654435761u;
        memcpy(bytes.data() + i, &word, 4);
    }
    return bytes;
}

// Logs in, opens a passive data connection that is not read, and starts RETR of the file.
bool StartStalledDownload(FtpTestClient &client, QTcpSocket &data, const QString &file)
{
    data.setReadBufferSize(4096);
    const int port = PassivePort(client.Command(QStringLiteral("PASV")));
    return port > 0 && ConnectData(data, port) && client.Command(QStringLiteral("RETR ") + file) == kOpening;
}
}

class TestFtpHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void controlCharactersAreRefused_data();
    void controlCharactersAreRefused();
    void unusedDataConnectionClosesSilently_data();
    void unusedDataConnectionClosesSilently();
    void curlFetchesAfterAMissingFile();
    void loginDeadline_data();
    void loginDeadline();
    void silentConnectionsDoNotLockOutTheInstrument();
    void loggedInTrafficKeepsTheSession();
    void burstOfConnectionsIsAnswered();
    void stopWithTenBusySessions();
    void transferCommandDuringATransfer_data();
    void transferCommandDuringATransfer();
    void aborDuringATransferLeavesNothingBehind();
    void outsideLooksTheSameWhetherItExists_data();
    void outsideLooksTheSameWhetherItExists();
    void wrongPasswordsCloseTheConnection_data();
    void wrongPasswordsCloseTheConnection();
    void stopCutsTheDelayAfterWrongPasswords();
    void badRestartMarkerIsRefused_data();
    void badRestartMarkerIsRefused();
    void halfCloseAfterQuitGetsTheReply_data();
    void halfCloseAfterQuitGetsTheReply();
    void loginDuringATransferIsRefused_data();
    void loginDuringATransferIsRefused();

private:
    FtpFixture m_fixture;
    std::unique_ptr<CFileServer> m_server;
    QByteArray m_big;
};

void TestFtpHostile::initTestCase()
{
    const QString root = m_fixture.Root();
    QVERIFY(QFile::link(root + "/secret.txt", m_fixture.Home() + "/link_out"));
    QVERIFY(QFile::link(root, m_fixture.Home() + "/dir_out"));
    QVERIFY(QFile::link(root + "/nosuch.txt", m_fixture.Home() + "/dangling_out"));
    QVERIFY(QDir(root).mkdir("outdir"));
    m_big = BigContent();
    m_fixture.WriteFile("big.bin", m_big);
    m_server = StartTestServer(m_fixture.Home());
    QVERIFY(m_server);
}

void TestFtpHostile::controlCharactersAreRefused_data()
{
    QTest::addColumn<QString>("command");
    const QChar nul(0);
    // Each row would reach what lies outside the home through an outward link if
    // the name were cut at the NUL after the fence had judged it.
    QTest::newRow("RETR link, NUL") << QString("RETR link_out") + nul;
    QTest::newRow("SIZE link, NUL") << QString("SIZE link_out") + nul;
    QTest::newRow("LIST folder link, NUL, more") << QString("LIST dir_out") + nul + "/x";
    QTest::newRow("NLST folder link, NUL") << QString("NLST dir_out") + nul;
    QTest::newRow("CWD folder link, NUL") << QString("CWD dir_out") + nul;
    QTest::newRow("CWD folder link, NUL, more") << QString("CWD dir_out") + nul + "/..";
    QTest::newRow("RETR inside name, NUL") << QString("RETR gui.znc") + nul;
    QTest::newRow("RETR, escape") << QString("RETR gui\x1b.znc");
    QTest::newRow("SIZE, tab") << QString("SIZE gui.znc\t");
    QTest::newRow("CWD, bell") << QString("CWD fpga\x07");
    QTest::newRow("RETR, DEL") << QString("RETR gui.znc\x7f");
    QTest::newRow("LIST, lone CR") << QString("LIST fpga\r/x");
}

void TestFtpHostile::controlCharactersAreRefused()
{
    QFETCH(QString, command);
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    // A passive connection is ready, so a transfer would really start.
    QTcpSocket data;
    const int port = PassivePort(client.Command("PASV"));
    QVERIFY(port > 0);
    QVERIFY(ConnectData(data, port));
    QCOMPARE(client.Command(command), kBadArgument);
    QCOMPARE(client.Command("PWD"), QString("257 \"/\" is current directory."));
    QVERIFY(!data.waitForReadyRead(100));
    QCOMPARE(data.bytesAvailable(), 0);
}

void TestFtpHostile::unusedDataConnectionClosesSilently_data()
{
    QTest::addColumn<QString>("failing");
    QTest::newRow("missing file") << "RETR nosuch.bin";
    QTest::newRow("outside the home") << "RETR ../secret.txt";
    QTest::newRow("missing folder listed") << "LIST fpga/nosuchdir";
    QTest::newRow("no command at all") << "";
}

void TestFtpHostile::unusedDataConnectionClosesSilently()
{
    QFETCH(QString, failing);
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    QTcpSocket data;
    const int port = PassivePort(client.Command("PASV"));
    QVERIFY(port > 0);
    QVERIFY(ConnectData(data, port));
    if (!failing.isEmpty())
        QVERIFY(client.Command(failing).startsWith("550 "));
    data.disconnectFromHost();
    // Nothing was transferred, so nothing is answered: the next reply is the next command's.
    QCOMPARE(client.ReadAvailable(300), QByteArray());
    QCOMPARE(client.Command("NOOP"), QString("200 OK"));
    QStringList replies;
    QCOMPARE(client.FetchPassive("RETR newvers", &replies), FtpFixture::Content("newvers"));
    QCOMPARE(replies, QStringList({kOpening, "226 Transfer complete"}));
}

void TestFtpHostile::curlFetchesAfterAMissingFile()
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        QSKIP("curl is not installed");
    QTemporaryDir out;
    const QString base = QStringLiteral("ftp://vqx:vqx@127.0.0.1:%1/").arg(m_server->GetListeningPort());
    int exitCode = -1;
    // One call, one control connection: the missing file first, then one that exists.
    // curl states each transfer's own result; its exit status is that of the last one.
    const QString perTransfer = QStringLiteral("%{exitcode} %{response_code}\\n");
    const QByteArray results = RunProcess(curl,
                                          {"-s", "--disable-epsv", "-o", out.filePath("missing"), "-w", perTransfer,
                                           base + "nosuch.bin", "-o", out.filePath("gui.znc"), "-w", perTransfer,
                                           base + "gui.znc"},
                                          &exitCode);
    // 78: remote file not found, then the second file whole (a stray reply gave 13, a garbled PASV reply).
    QCOMPARE(results, QByteArray("78 550\n0 226\n"));
    QCOMPARE(exitCode, 0);
    QFile fetched(out.filePath("gui.znc"));
    QVERIFY(fetched.open(QIODevice::ReadOnly));
    QCOMPARE(fetched.readAll(), FtpFixture::Content("gui.znc"));
}

void TestFtpHostile::loginDeadline_data()
{
    QTest::addColumn<QStringList>("trickle");
    QTest::newRow("silent") << QStringList();
    QTest::newRow("one command over and over") << QStringList({"NOOP"});
    QTest::newRow("unknown command over and over") << QStringList({"FEAT"});
    QTest::newRow("USER over and over") << QStringList({"USER vqx"});
    QTest::newRow("wrong passwords") << QStringList({"USER vqx", "PASS wrong"});
}

void TestFtpHostile::loginDeadline()
{
    QFETCH(QStringList, trickle);
    CServerTimings timings = FastTimings();
    timings.loginMs = 400;
    auto server = StartTestServer(m_fixture.Home(), timings);
    QVERIFY(server);
    FtpTestClient client;
    QVERIFY(client.Connect(server->GetListeningPort()));
    QCOMPARE(client.ReadReply(), QString("220 Welcome"));
    // Traffic of a client that has not logged in does not buy it time.
    bool timedOut = false;
    bool closed = false;
    QElapsedTimer clock;
    clock.start();
    while (!closed && clock.elapsed() < 20000) {
        for (const QString &line : trickle)
            client.Send(line.toUtf8() + "\r\n");
        for (QString reply = client.ReadReply(50); reply != "<timeout>"; reply = client.ReadReply(50)) {
            QVERIFY(!reply.startsWith("230"));
            timedOut = timedOut || reply == kLoginTimeOut;
        }
        closed = client.Socket().state() == QAbstractSocket::UnconnectedState;
    }
    QVERIFY(closed);
    QVERIFY(clock.elapsed() >= 300);
    // A client that keeps talking may lose the last reply to the close; a silent one reads it.
    if (trickle.isEmpty())
        QVERIFY(timedOut);
    QTRY_COMPARE(server->GetOpenSessions(), 0);
}

void TestFtpHostile::silentConnectionsDoNotLockOutTheInstrument()
{
    CServerTimings timings = FastTimings();
    // Long enough that the first silent client still holds its place when the
    // eleventh connects, on a slow or loaded machine too.
    timings.loginMs = 3000;
    auto server = StartTestServer(m_fixture.Home(), timings);
    QVERIFY(server);
    std::vector<std::unique_ptr<FtpTestClient>> silent;
    for (int i = 0; i < 10; ++i) {
        auto &client = silent.emplace_back(std::make_unique<FtpTestClient>());
        QVERIFY(client->Connect(server->GetListeningPort()));
        QCOMPARE(client->ReadReply(), QString("220 Welcome"));
    }
    FtpTestClient early;
    QVERIFY(early.Connect(server->GetListeningPort()));
    QCOMPARE(early.ReadReply(), QString("421 Too many users are connected, please try again later."));
    for (auto &client : silent)
        QVERIFY(client->WaitClosed(20000));
    FtpTestClient instrument;
    QVERIFY(instrument.Connect(server->GetListeningPort()));
    QVERIFY(instrument.Login());
    QStringList replies;
    QCOMPARE(instrument.FetchPassive("RETR gui.znc", &replies), FtpFixture::Content("gui.znc"));
}

void TestFtpHostile::loggedInTrafficKeepsTheSession()
{
    CServerTimings timings = FastTimings();
    timings.loginMs = 200;
    timings.idleMs = 1500;
    auto server = StartTestServer(m_fixture.Home(), timings);
    QVERIFY(server);
    FtpTestClient client;
    QVERIFY(client.Connect(server->GetListeningPort()));
    QVERIFY(client.Login());
    // Well past the login deadline and past the idle time in all, a NOOP every 200 ms keeps it.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3000) {
        QCOMPARE(client.Command("NOOP"), QString("200 OK"));
        QVERIFY(!client.WaitClosed(200)); // each pause: the session stays
    }
    // Silence then ends it after the idle time.
    QCOMPARE(client.ReadReply(20000), QString("426 Connection timed out, aborting transfer"));
    QVERIFY(client.WaitClosed());
}

void TestFtpHostile::burstOfConnectionsIsAnswered()
{
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 100; ++i) {
        auto &socket = clients.emplace_back(std::make_unique<QTcpSocket>());
        socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(server->GetListeningPort()));
    }
    auto answered = [&clients] {
        int count = 0;
        for (auto &socket : clients) {
            const QByteArray greeting = socket->peek(5);
            count += greeting.startsWith("220 ") || greeting.startsWith("421 ");
        }
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(answered(), 100, 30000);
    int greeted = 0;
    for (auto &socket : clients)
        greeted += socket->peek(5).startsWith("220 ");
    QVERIFY(greeted >= 1);
    QVERIFY(greeted <= 10);
}

void TestFtpHostile::stopWithTenBusySessions()
{
    CServerTimings timings = FastTimings();
    timings.retrPauseMs = 30000;  // the sessions sit in the pause after RETR
    auto server = StartTestServer(m_fixture.Home(), timings);
    QVERIFY(server);
    std::atomic<int> retrsRead{0};
    const int observer = server->AddCommandObserver([&retrsRead](const QHostAddress &, const QString &verb, const QString &) {
        if (verb == QLatin1String("RETR"))
            ++retrsRead;
    });
    auto removeObserver = qScopeGuard([&] { server->RemoveCommandObserver(observer); });
    std::vector<std::unique_ptr<FtpTestClient>> clients;
    std::vector<std::unique_ptr<QTcpSocket>> dataSockets;
    for (int i = 0; i < 10; ++i) {
        auto &client = clients.emplace_back(std::make_unique<FtpTestClient>());
        QVERIFY(client->Connect(server->GetListeningPort()));
        QVERIFY(client->Login());
        auto &data = dataSockets.emplace_back(std::make_unique<QTcpSocket>());
        data->setReadBufferSize(4096);
        const int port = PassivePort(client->Command("PASV"));
        QVERIFY(port > 0);
        QVERIFY(ConnectData(*data, port));
        // Many RETR lines at once: each one would pause before it is answered.
        QByteArray lines;
        for (int k = 0; k < 50; ++k)
            lines += "RETR big.bin\r\n";
        client->Send(lines);
    }
    QTRY_COMPARE(server->GetOpenSessions(), 10);
    // Every session has read its first RETR, whose pause it now sits in.
    QTRY_COMPARE(retrsRead.load(), 10);
    QElapsedTimer clock;
    clock.start();
    server->Stop();
    // Under a second on a quiet machine; the bound leaves room for a loaded one.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(server->GetOpenSessions(), 0);
    QCOMPARE(server->GetSessionThreadCount(), 0);
    for (auto &client : clients)
        QVERIFY(client->WaitClosed(5000));
}

void TestFtpHostile::transferCommandDuringATransfer_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("RETR") << "RETR gui.znc";
    QTest::newRow("RETR of the same file") << "RETR big.bin";
    QTest::newRow("LIST") << "LIST";
    QTest::newRow("NLST") << "NLST";
    QTest::newRow("PASV") << "PASV";
    QTest::newRow("P@SW") << "P@SW";
    QTest::newRow("PORT") << "PORT 127,0,0,1,200,10";
    QTest::newRow("STOR") << "STOR up.bin";
    QTest::newRow("APPE") << "APPE big.bin";
}

void TestFtpHostile::transferCommandDuringATransfer()
{
    QFETCH(QString, command);
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    QTcpSocket data;
    QVERIFY(StartStalledDownload(client, data, "big.bin"));
    QCOMPARE(client.Command(command), kBusy);
    // Other commands are still served meanwhile.
    QCOMPARE(client.Command("NOOP"), QString("200 OK"));
    data.setReadBufferSize(0);
    const QByteArray received = Drain(data);
    QCOMPARE(received.size(), m_big.size());
    QVERIFY(received == m_big);
    QCOMPARE(client.ReadReply(), QString("226 Transfer complete"));
    QCOMPARE(client.ReadAvailable(200), QByteArray());
}

void TestFtpHostile::aborDuringATransferLeavesNothingBehind()
{
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    QTcpSocket data;
    QVERIFY(StartStalledDownload(client, data, "big.bin"));
    QCOMPARE(client.Command("ABOR"), QString("426 Data connection closed."));
    QCOMPARE(client.ReadReply(), QString("226 ABOR command successful."));
    data.setReadBufferSize(0);
    Drain(data);
    // No late reply of the aborted transfer, and the next one is whole.
    QCOMPARE(client.ReadAvailable(300), QByteArray());
    QCOMPARE(client.Command("ABOR"), QString("226 ABOR command successful."));
    QStringList replies;
    QCOMPARE(client.FetchPassive("RETR gui.znc", &replies), FtpFixture::Content("gui.znc"));
    QCOMPARE(replies, QStringList({kOpening, "226 Transfer complete"}));
    QCOMPARE(client.Command("NOOP"), QString("200 OK"));
}

void TestFtpHostile::outsideLooksTheSameWhetherItExists_data()
{
    // The command with %1 for a name; a name that exists outside the home and one
    // that does not; the one reply both get, %1 standing for the argument.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("reply");
    QTest::newRow("SIZE parent file") << "SIZE ../%1" << "secret.txt" << "nosuch.txt" << kDenied;
    QTest::newRow("SIZE below a parent folder") << "SIZE ../%1/x" << "outdir" << "nosuchdir" << kDenied;
    QTest::newRow("SIZE through a folder link") << "SIZE dir_out/%1" << "secret.txt" << "nosuch.txt" << kDenied;
    QTest::newRow("SIZE file link, dangling or not") << "SIZE %1" << "link_out" << "dangling_out" << kDenied;
    QTest::newRow("RETR parent file") << "RETR ../%1" << "secret.txt" << "nosuch.txt" << kDenied;
    QTest::newRow("RETR file link, dangling or not") << "RETR %1" << "link_out" << "dangling_out" << kDenied;
    QTest::newRow("DELE parent file") << "DELE ../%1" << "secret.txt" << "nosuch.txt" << kDenied;
    QTest::newRow("RNFR parent file") << "RNFR ../%1" << "secret.txt" << "nosuch.txt" << kDenied;
    QTest::newRow("RNFR parent folder") << "RNFR ../%1" << "outdir" << "nosuchdir" << kDenied;
    QTest::newRow("CWD parent folder") << "CWD ../%1" << "outdir" << "nosuchdir" << "550 \"%1\": Permission denied.";
    QTest::newRow("LIST parent folder") << "LIST ../%1" << "outdir" << "nosuchdir" << "550 \"%1\": Permission denied.";
    QTest::newRow("NLST through a folder link") << "NLST dir_out/%1" << "outdir" << "nosuchdir"
                                                << "550 \"%1\": Permission denied.";
    QTest::newRow("MKD below a parent folder") << "MKD ../%1/new" << "outdir" << "nosuchdir"
                                               << "550 Can't create directory. Permission denied.";
}

void TestFtpHostile::outsideLooksTheSameWhetherItExists()
{
    QFETCH(QString, command);
    QFETCH(QString, existing);
    QFETCH(QString, missing);
    QFETCH(QString, reply);
    QVERIFY(QFileInfo::exists(m_fixture.Root() + "/" + existing) || QFileInfo::exists(m_fixture.Home() + "/" + existing));
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    for (const QString &name : {existing, missing}) {
        const QString line = QString(command).replace("%1", name);
        QCOMPARE(client.Command(line), QString(reply).replace("%1", line.mid(line.indexOf(' ') + 1)));
    }
    QCOMPARE(client.Command("PWD"), QString("257 \"/\" is current directory."));
}

void TestFtpHostile::wrongPasswordsCloseTheConnection_data()
{
    // Lines sent at once after the greeting; the replies in order; whether the
    // connection then closes after the delay.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<bool>("closes");
    const QString vqx = "331 Password required for vqx";
    QTest::newRow("three wrong") << QStringList({"USER vqx", "PASS a", "PASS b", "PASS c"})
                                 << QStringList({vqx, kWrongLogin, kWrongLogin, kWrongLogin, kTooManyFailures}) << true;
    QTest::newRow("USER between does not start afresh")
        << QStringList({"USER vqx", "PASS a", "USER vqx", "PASS b", "USER bob", "PASS c"})
        << QStringList({vqx, kWrongLogin, vqx, kWrongLogin, "331 Password required for bob", kWrongLogin, kTooManyFailures})
        << true;
    QTest::newRow("unknown user counts") << QStringList({"USER bob", "PASS vqx", "PASS vqx", "PASS vqx"})
                                         << QStringList({"331 Password required for bob", kWrongLogin, kWrongLogin,
                                                         kWrongLogin, kTooManyFailures})
                                         << true;
    QTest::newRow("guesses queued after the third are not read")
        << QStringList({"USER vqx", "PASS a", "PASS b", "PASS c", "PASS vqx", "NOOP"})
        << QStringList({vqx, kWrongLogin, kWrongLogin, kWrongLogin, kTooManyFailures}) << true;
    QTest::newRow("two wrong, then right") << QStringList({"USER vqx", "PASS a", "PASS b", "PASS vqx", "NOOP"})
                                           << QStringList({vqx, kWrongLogin, kWrongLogin,
                                                           "230 User successfully logged in.", "200 OK"})
                                           << false;
    QTest::newRow("PASS before USER is no guess")
        << QStringList({"PASS a", "PASS b", "PASS c", "USER vqx", "PASS vqx"})
        << QStringList({"503 Login with USER first.", "503 Login with USER first.", "503 Login with USER first.", vqx,
                        "230 User successfully logged in."})
        << false;
}

void TestFtpHostile::wrongPasswordsCloseTheConnection()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, replies);
    QFETCH(bool, closes);
    CServerTimings timings = FastTimings();
    timings.loginFailDelayMs = 300;
    auto server = StartTestServer(m_fixture.Home(), timings);
    QVERIFY(server);
    FtpTestClient client;
    QVERIFY(client.Connect(server->GetListeningPort()));
    QCOMPARE(client.ReadReply(), QString("220 Welcome"));
    client.Send(lines.join("\r\n").toUtf8() + "\r\n");
    QElapsedTimer clock;
    clock.start();
    QStringList received;
    for (int i = 0; i < replies.size(); ++i)
        received.append(client.ReadReply());
    QCOMPARE(received, replies);
    if (closes) {
        QVERIFY(clock.elapsed() >= 250);  // the delay came before the close
        QVERIFY(client.WaitClosed());
        QTRY_COMPARE(server->GetOpenSessions(), 0);
    } else {
        QCOMPARE(client.ReadAvailable(500), QByteArray());
        QCOMPARE(client.Socket().state(), QAbstractSocket::ConnectedState);
    }
}

void TestFtpHostile::stopCutsTheDelayAfterWrongPasswords()
{
    CServerTimings timings = FastTimings();
    timings.loginFailDelayMs = 60000;
    auto server = StartTestServer(m_fixture.Home(), timings);
    QVERIFY(server);
    FtpTestClient client;
    QVERIFY(client.Connect(server->GetListeningPort()));
    QCOMPARE(client.ReadReply(), QString("220 Welcome"));
    QCOMPARE(client.Command("USER vqx"), QString("331 Password required for vqx"));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.Command("PASS guess"), kWrongLogin);
    // The session sits in its delay and reads nothing more.
    QCOMPARE(client.Command("PASS vqx", 300), QString("<timeout>"));
    QElapsedTimer clock;
    clock.start();
    server->Stop();
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(server->GetOpenSessions(), 0);
    QCOMPARE(server->GetSessionThreadCount(), 0);
    QVERIFY(client.WaitClosed(5000));
}

void TestFtpHostile::badRestartMarkerIsRefused_data()
{
    // app_sw.bin holds 70000 bytes.
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("restReply");
    QTest::addColumn<QString>("retrReply");
    const QString badArgument = kBadArgument;
    QTest::newRow("at the end") << "70000" << "350 Restarting at 70000." << kBadMarker;
    QTest::newRow("past the end") << "70001" << "350 Restarting at 70001." << kBadMarker;
    QTest::newRow("far past, beyond 32 bits") << "99999999999" << "350 Restarting at 99999999999." << kBadMarker;
    QTest::newRow("negative") << "-5" << badArgument << kOpening;
    QTest::newRow("not a number") << "abc" << badArgument << kOpening;
    QTest::newRow("digits, then letters") << "12x" << badArgument << kOpening;
    QTest::newRow("plus sign") << "+5" << badArgument << kOpening;
    QTest::newRow("beyond 64 bits") << "99999999999999999999999" << badArgument << kOpening;
}

void TestFtpHostile::badRestartMarkerIsRefused()
{
    QFETCH(QString, marker);
    QFETCH(QString, restReply);
    QFETCH(QString, retrReply);
    const QByteArray whole = FtpFixture::Content("app_sw.bin");
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    QCOMPARE(client.Command("REST " + marker), restReply);
    QStringList replies;
    const QByteArray first = client.FetchPassive("RETR app_sw.bin", &replies);
    QCOMPARE(replies.value(0), retrReply);
    if (retrReply == kOpening) {
        // A refused marker leaves none: the whole file.
        QCOMPARE(replies.value(1), QString("226 Transfer complete"));
        QVERIFY(first == whole);
    } else {
        QCOMPARE(replies.size(), 1);
        QVERIFY(first.isEmpty());
    }
    // The marker served (or failed) one command only; the next RETR sends it all.
    replies.clear();
    QVERIFY(client.FetchPassive("RETR app_sw.bin", &replies) == whole);
    QCOMPARE(replies, QStringList({kOpening, "226 Transfer complete"}));
}

void TestFtpHostile::halfCloseAfterQuitGetsTheReply_data()
{
    QTest::addColumn<bool>("login");
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QStringList>("replies");
    QTest::newRow("QUIT") << true << QByteArray("QUIT\r\n") << QStringList({"220 Bye Bye"});
    QTest::newRow("BYE") << true << QByteArray("BYE\r\n") << QStringList({"220 Bye Bye"});
    QTest::newRow("NOOP and QUIT at once") << true << QByteArray("NOOP\r\nQUIT\r\n")
                                           << QStringList({"200 OK", "220 Bye Bye"});
    QTest::newRow("QUIT before login") << false << QByteArray("QUIT\r\n")
                                       << QStringList({"530 Please login with USER and PASS."});
    QTest::newRow("QUIT, then a partial line") << true << QByteArray("QUIT\r\nNOOP") << QStringList({"220 Bye Bye"});
}

void TestFtpHostile::halfCloseAfterQuitGetsTheReply()
{
    QFETCH(bool, login);
    QFETCH(QByteArray, lines);
    QFETCH(QStringList, replies);
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    if (login)
        QVERIFY(client.Login());
    else
        QCOMPARE(client.ReadReply(), QString("220 Welcome"));
    client.Send(lines);
    QVERIFY(client.Socket().bytesToWrite() == 0);
    // The client is done sending but still reads.
    QCOMPARE(::shutdown(int(client.Socket().socketDescriptor()), SHUT_WR), 0);
    QStringList received;
    for (int i = 0; i < replies.size(); ++i)
        received.append(client.ReadReply());
    QCOMPARE(received, replies);
    QVERIFY(client.WaitClosed());
    QCOMPARE(client.ReadAvailable(0), QByteArray());
}

void TestFtpHostile::loginDuringATransferIsRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("USER, same name") << "USER vqx";
    QTest::newRow("USER, other name") << "USER bob";
    QTest::newRow("PASS, right") << "PASS vqx";
    QTest::newRow("PASS, wrong") << "PASS wrong";
}

void TestFtpHostile::loginDuringATransferIsRefused()
{
    QFETCH(QString, command);
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    QCOMPARE(client.Command("CWD fpga"), QString("250 \"/fpga\" is current directory."));
    QTcpSocket data;
    QVERIFY(StartStalledDownload(client, data, "/big.bin"));
    // Three times: refused logins are no wrong passwords either.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.Command(command), kLoginBusy);
    QCOMPARE(client.Command("NOOP"), QString("200 OK"));
    data.setReadBufferSize(0);
    const QByteArray received = Drain(data);
    QCOMPARE(received.size(), m_big.size());
    QVERIFY(received == m_big);
    QCOMPARE(client.ReadReply(), QString("226 Transfer complete"));
    // Still logged in, in the same folder.
    QCOMPARE(client.Command("PWD"), QString("257 \"/fpga\" is current directory."));
    QCOMPARE(client.Command("PASS wrong"), kWrongLogin);
    QCOMPARE(client.Command("NOOP"), QString("200 OK"));
}

QTEST_MAIN(TestFtpHostile)
#include "tst_ftphostile.moc"
