// The server's session events: a real client fetching several files in both
// modes, downloads that end early, refused logins, and the client's address.
#include "tests/fileserver/EventRecorder.h"
#include "tests/fileserver/FtpTestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestFtpEvents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void curlFetchReportsEachFile_data();
    void curlFetchReportsEachFile();
    void downloadEndingEarlyFails_data();
    void downloadEndingEarlyFails();
    void wrongPasswordIsRefused();
    void clientBeyondMaxUsersIsRefused();

private:
    FtpFixture m_fixture;
    QString m_curl;
};

namespace {

int PassivePort(const QString &reply)
{
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("\\((\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)\\)")).match(reply);
    return match.hasMatch() ? match.captured(5).toInt() * 256 + match.captured(6).toInt() : 0;
}

} // namespace

void TestFtpEvents::initTestCase()
{
    m_curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    // A file far larger than the socket buffers, so that a download is still running when it is cut.
    QFile big(m_fixture.Home() + QStringLiteral("/big.bin"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(256 * 1024 * 1024));
}

void TestFtpEvents::curlFetchReportsEachFile_data()
{
    QTest::addColumn<bool>("active");
    QTest::newRow("passive") << false;
    QTest::newRow("active") << true;
}

void TestFtpEvents::curlFetchReportsEachFile()
{
    QFETCH(bool, active);
    if (m_curl.isEmpty())
        QSKIP("curl is not installed");
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    EventRecorder recorder(*server);
    QTemporaryDir out;
    const QString base = QStringLiteral("ftp://vqx:vqx@127.0.0.1:%1/").arg(server->GetListeningPort());
    // One control connection; the paths go to RETR as written, in the case written.
    QStringList arguments {"-sS", "--ftp-method", "nocwd", "--disable-epsv"};
    arguments << (active ? QStringList {"--ftp-port", "127.0.0.1"} : QStringList {"--ftp-pasv"});
    for (const char *name : {"gui.znc", "fpga/digi_zf.hex", "NewVers", "app_sw.bin"})
        arguments << "-o" << out.filePath(QString::number(arguments.size())) << base + QLatin1String(name);
    int exitCode = -1;
    RunProcess(m_curl, arguments, &exitCode);
    QCOMPARE(exitCode, 0);
    QTRY_VERIFY(recorder.Has(FileServerEvent::SessionClosed));
    const QStringList expected {
        "SessionOpened",
        "LoggedIn",
        "FileRequested gui.znc",
        "FileDone gui.znc 5000",
        "FileRequested fpga/digi_zf.hex",
        "FileDone fpga/digi_zf.hex 12305",
        "FileRequested NewVers",
        "FileDone NewVers 21",
        "FileRequested app_sw.bin",
        "FileDone app_sw.bin 70000",
        "SessionClosed",
    };
    QCOMPARE(recorder.Lines(), expected);
    for (const FileServerEvent &event : recorder.Events())
        QCOMPARE(QHostAddress(event.peer), QHostAddress(QHostAddress::LocalHost));
    // The counters agree with the events.
    QTRY_COMPARE(server->GetFilesSent(), 4);
}

void TestFtpEvents::downloadEndingEarlyFails_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("ABOR") << "ABOR";
    QTest::newRow("data connection reset") << "reset";
    QTest::newRow("control connection closed") << "quit";
    QTest::newRow("server stopped") << "stop";
}

void TestFtpEvents::downloadEndingEarlyFails()
{
    QFETCH(QString, how);
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    EventRecorder recorder(*server);
    FtpTestClient client;
    QVERIFY(client.Connect(server->GetListeningPort()));
    QVERIFY(client.Login());
    const int port = PassivePort(client.Command("PASV"));
    QVERIFY(port > 0);
    auto data = std::make_unique<QTcpSocket>();
    data->setReadBufferSize(4096);  // the download stalls on a full socket, not at its end
    data->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    QVERIFY(data->waitForConnected(5000));
    QCOMPARE(client.Command("RETR big.bin"), QString("150 Opening BINARY mode data connection for file transfer."));
    QTRY_VERIFY(server->GetBytesSent() > 1024 * 1024);
    if (how == "ABOR") {
        client.Send("ABOR\r\n");
        QCOMPARE(client.ReadReply(), QString("426 Data connection closed."));
    } else if (how == "reset") {
        data->abort();  // unread data: the server's next send fails
    } else if (how == "quit") {
        client.Socket().abort();
    } else {
        server->Stop();
    }
    QTRY_VERIFY(recorder.Has(FileServerEvent::FileFailed));
    const QStringList lines = recorder.Lines();
    QCOMPARE(lines.mid(0, 4), QStringList({"SessionOpened", "LoggedIn", "FileRequested big.bin", "FileFailed big.bin"}));
    QVERIFY(!lines.join('\n').contains("FileDone"));
    server->Stop();
    QCOMPARE(recorder.Lines().last(), QString("SessionClosed"));
}

void TestFtpEvents::wrongPasswordIsRefused()
{
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    EventRecorder recorder(*server);
    FtpTestClient client;
    QVERIFY(client.Connect(server->GetListeningPort()));
    QVERIFY(client.ReadReply().startsWith("220 "));
    QVERIFY(client.Command("USER vqx").startsWith("331"));
    QCOMPARE(client.Command("PASS wrong"), QString("530 Not logged in, user or password incorrect!"));
    QCOMPARE(client.Command("RETR gui.znc"), QString("530 Please login with USER and PASS."));
    QVERIFY(client.Command("USER vqx").startsWith("331"));
    QCOMPARE(client.Command("PASS vqx"), QString("230 User successfully logged in."));
    // Each event is out before its reply.
    QCOMPARE(recorder.Lines(), QStringList({"SessionOpened", "LoginRefused", "LoggedIn"}));
    server->Stop();
}

void TestFtpEvents::clientBeyondMaxUsersIsRefused()
{
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    server->SetMaxUsers(1);
    EventRecorder recorder(*server);
    FtpTestClient first;
    QVERIFY(first.Connect(server->GetListeningPort()));
    QVERIFY(first.Login());
    FtpTestClient second;
    QVERIFY(second.Connect(server->GetListeningPort()));
    QCOMPARE(second.ReadReply(), QString("421 Too many users are connected, please try again later."));
    QVERIFY(second.WaitClosed());
    QTRY_COMPARE(recorder.Lines().size(), 5);
    QCOMPARE(recorder.Lines(),
             QStringList({"SessionOpened", "LoggedIn", "SessionOpened", "LoginRefused", "SessionClosed"}));
    QCOMPARE(server->GetOpenSessions(), 1);
    server->Stop();
}

QTEST_MAIN(TestFtpEvents)
#include "tst_ftpevents.moc"
