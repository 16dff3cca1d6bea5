// Transfers: a real client (curl) in passive and active mode, restart offsets,
// aborts, failed downloads and uploads for an account that may upload.
#include "tests/fileserver/FtpTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

// Moves files and listings over real data connections and compares the bytes, the replies and the
// server's counters. curl, run as a separate process, shows that an ordinary client gets along
// with the server in both modes; FtpTestClient is used where a test must see single replies or
// stop halfway. Most tests share one server whose counters keep growing, so they note a value
// first and compare the difference. Tests that need exact totals or an upload right start their
// own. Counters are polled, because a client can finish before the server has counted.
class TestFtpTransfer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void curlFetches_data();
    void curlFetches();
    void curlLists_data();
    void curlLists();
    void restartOffset_data();
    void restartOffset();
    void emptyFileCompletesAtOnce();
    void countersHoldEveryByteWhenTheDownloadCounts_data();
    void countersHoldEveryByteWhenTheDownloadCounts();
    void clientClosingDataIsAFailedDownload();
    void aborDuringTransfer();
    void uploadsWithTheRight();
    void passiveSocketRefusesOtherPeers();

private:
    // The path follows the slash after the port, so "fpga/" gives a URL ending in "/fpga/" and an
    // empty path one ending in "/". curl takes a URL with a slash at its end as a request for a
    // listing.
    QString Url(const QString &path) const
    {
        return QStringLiteral("ftp://127.0.0.1:%1/%2").arg(m_server->GetListeningPort()).arg(path);
    }
    FtpFixture m_fixture;
    // Destroyed before the fixture, as members go in reverse order, so the server stops before its
    // home goes away.
    std::unique_ptr<CFileServer> m_server;
    QString m_curl;
};

void TestFtpTransfer::initTestCase()
{
    m_curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    // A skip in initTestCase skips the whole class, including the tests that don't run curl.
    if (m_curl.isEmpty())
        QSKIP("curl is not installed");
    m_server = StartTestServer(m_fixture.Home());
    QVERIFY(m_server);
}

void TestFtpTransfer::curlFetches_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("active");
    // Runs the same four files in each mode, giving eight rows. "remote" is the spelling sent to
    // the server and "file" the lower-case name under which the fixture knows the content, so the
    // mixed-case rows also test that lookups ignore case.
    for (bool active : {false, true}) {
        const char *mode = active ? "active" : "passive";
        QTest::addRow("%s NewVers", mode) << "NewVers" << "newvers" << active;
        QTest::addRow("%s fpga/digi_zf.hex", mode) << "fpga/digi_zf.hex" << "fpga/digi_zf.hex" << active;
        QTest::addRow("%s app_sw.bin", mode) << "app_sw.bin" << "app_sw.bin" << active;
        QTest::addRow("%s FPGA/Frac_N.hex", mode) << "FPGA/Frac_N.hex" << "fpga/frac_n.hex" << active;
    }
}

void TestFtpTransfer::curlFetches()
{
    QFETCH(QString, remote);
    QFETCH(QString, file);
    QFETCH(bool, active);
    // Earlier rows used the same server, so only the growth from here on belongs to this download.
    const int filesBefore = m_server->GetFilesSent();
    const int bytesBefore = m_server->GetBytesSent();
    QStringList arguments {"-sS", "--user", "vqx:vqx", Url(remote)};
    // --ftp-port makes curl listen and the server connect to it; --ftp-pasv makes curl connect to
    // the port the server announces.
    arguments << (active ? QStringList {"--ftp-port", "127.0.0.1"} : QStringList {"--ftp-pasv"});
    // Starts as a failure, so a process that never reports an exit code cannot pass.
    int exitCode = -1;
    const QByteArray body = RunProcess(m_curl, arguments, &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(body, FtpFixture::Content(file));
    QTRY_COMPARE(m_server->GetFilesSent(), filesBefore + 1);
    QTRY_VERIFY(m_server->GetBytesSent() - bytesBefore > body.size());  // data plus replies
}

void TestFtpTransfer::curlLists_data()
{
    QTest::addColumn<bool>("active");
    QTest::newRow("passive") << false;
    QTest::newRow("active") << true;
}

void TestFtpTransfer::curlLists()
{
    QFETCH(bool, active);
    QStringList mode = active ? QStringList {"--ftp-port", "127.0.0.1"} : QStringList {"--ftp-pasv"};
    int exitCode = -1;
    const QByteArray listing = RunProcess(m_curl, QStringList {"-sS", "--user", "vqx:vqx", Url("")} + mode, &exitCode);
    QCOMPARE(exitCode, 0);
    // Looks for the first folder line. The fixed start is 24 characters, the size field 14 (13
    // blanks and the "0") and a blank follows, which makes 39. Twelve characters of date come
    // next, so the blank before the name stands at offset 51.
    const qsizetype line = listing.indexOf("drwx------ 1 user group " + QByteArray(13, ' ') + "0 ");
    // curl turns the CR LF of an ASCII listing into LF.
    QVERIFY2(line >= 0 && listing.indexOf(" fpga\n", line) == line + 51, listing.constData());
    // Nine blanks and five digits fill the same 14-character size field.
    QVERIFY(listing.contains("         70000 "));
    // -l asks for bare names instead of full lines.
    const QByteArray names = RunProcess(m_curl, QStringList {"-sS", "-l", "--user", "vqx:vqx", Url("fpga/")} + mode, &exitCode);
    QCOMPARE(exitCode, 0);
    QStringList lines = QString::fromLatin1(names).remove(QChar(0x0d)).split("\n", Qt::SkipEmptyParts);
    // The server's order of names is not part of the test, so both lists are compared sorted.
    lines.sort();
    QCOMPARE(lines, QStringList({"digi_zf.hex", "frac_n.hex"}));
}

void TestFtpTransfer::restartOffset_data()
{
    QTest::addColumn<QString>("offset");
    QTest::addColumn<int>("from");
    // app_sw.bin has 70000 bytes, so 69999 is the highest offset that still leaves something to
    // send: one byte.
    QTest::newRow("inside") << "100" << 100;
    QTest::newRow("block boundary") << "4096" << 4096;
    QTest::newRow("last byte") << "69999" << 69999;
    // The blanks reach the server as part of the line, and the reply still shows a bare 0.
    QTest::newRow("zero, blanks around") << " 0 " << 0;
    // Markers at or past the end, negative or not a number are refused (tst_ftphostile).
}

void TestFtpTransfer::restartOffset()
{
    QFETCH(QString, offset);
    QFETCH(int, from);
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    QCOMPARE(client.Command("REST " + offset), QString("350 Restarting at %1.").arg(from));
    QStringList replies;
    const QByteArray data = client.FetchPassive("RETR app_sw.bin", &replies);
    QCOMPARE(replies, QStringList({"150 Opening BINARY mode data connection for file transfer.", "226 Transfer complete"}));
    // With offset 4096 the client must get the last 65904 of the 70000 bytes.
    QCOMPARE(data, FtpFixture::Content("app_sw.bin").mid(from));
    // The offset served one transfer only.
    QCOMPARE(client.FetchPassive("RETR app_sw.bin", &replies), FtpFixture::Content("app_sw.bin"));
}

void TestFtpTransfer::emptyFileCompletesAtOnce()
{
    m_fixture.WriteFile("empty.bin", QByteArray());
    const int filesBefore = m_server->GetFilesSent();
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    QStringList replies;
    // No data byte is ever written, so the server must finish without waiting for one to be sent.
    QVERIFY(client.FetchPassive("RETR empty.bin", &replies).isEmpty());
    // value() gives an empty string when the second reply is missing, where at() would assert.
    QCOMPARE(replies.value(1), QString("226 Transfer complete"));
    QTRY_COMPARE(m_server->GetFilesSent(), filesBefore + 1);
}

void TestFtpTransfer::countersHoldEveryByteWhenTheDownloadCounts_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("one block short") << 4095;
    QTest::newRow("one block") << 4096;
    QTest::newRow("one block over") << 4097;
    // 9437307 bytes.
    QTest::newRow("several send calls") << 9 * 1024 * 1024 + 123;  // more than a call or a send buffer takes
}

// The monitor follows a download through the byte counter and the count of finished
// downloads: by the time a download counts, the byte counter holds every reply and
// every byte of the file, however the bytes were handed to the socket.
void TestFtpTransfer::countersHoldEveryByteWhenTheDownloadCounts()
{
    QFETCH(int, size);
    const QString name = QStringLiteral("counted%1.bin").arg(size);
    // Pads with x or cuts, as the third argument allows, so the content has exactly the wanted
    // size, also for 0.
    const QByteArray content = FtpFixture::Content(name).leftJustified(size, 'x', true);
    m_fixture.WriteFile(name, content);
    // A server of its own, so no other session's late notice can land in its counters.
    const std::unique_ptr<CFileServer> server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    FtpTestClient client;
    QVERIFY(client.Connect(server->GetListeningPort()));
    // Logs in by hand to keep the text of each reply for the sum below. A braced list is evaluated
    // from left to right, so the greeting is read before USER is sent.
    QStringList replies {client.ReadReply(), client.Command("USER vqx"), client.Command("PASS vqx")};
    QCOMPARE(replies.last(), QString("230 User successfully logged in."));
    QString pasv;
    const QByteArray data = client.FetchPassive("RETR " + name, &replies, &pasv);
    // Added after the transfer, so that index 4 is still the 226: three login replies, then 150,
    // then 226.
    replies << pasv;
    QCOMPARE(data, content);
    QCOMPARE(replies.at(4), QString("226 Transfer complete"));
    // Expected total: the file plus each reply with 2 bytes for its CR LF, so "220 Welcome" adds
    // 11 + 2 = 13.
    int sent = size;
    for (const QString &reply : replies)
        sent += int(reply.toUtf8().size()) + 2;
    QTRY_COMPARE(server->GetFilesSent(), 1);
    // Compared once, without polling: the total must already be complete when the file count turns
    // 1.
    QCOMPARE(server->GetBytesSent(), sent);
    const QHostAddress peer(QStringLiteral("127.0.0.1"));
    // This client is the server's sole peer, so the counters kept per address must equal the
    // totals.
    QCOMPARE(server->GetFilesSent(peer), 1);
    QCOMPARE(server->GetBytesSent(peer), sent);
}

// Opens a passive data connection and starts RETR of a file far larger than the
// socket buffers, without reading it.
static bool StartStalledDownload(FtpTestClient &client, QTcpSocket &data, const QString &file)
{
    const QString pasv = client.Command("PASV");
    const QRegularExpressionMatch match = QRegularExpression("\\((\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)\\)").match(pasv);
    if (!match.hasMatch())
        return false;
    // With at most 4096 bytes buffered and nobody reading, the socket stops taking data, the
    // system's buffers fill up and the server is stuck in mid-transfer. Set before connecting, so
    // that the limit holds from the first byte.
    data.setReadBufferSize(4096);
    data.connectToHost("127.0.0.1", quint16(match.captured(5).toInt() * 256 + match.captured(6).toInt()));
    return client.Command("RETR " + file) == "150 Opening BINARY mode data connection for file transfer.";
}

void TestFtpTransfer::clientClosingDataIsAFailedDownload()
{
    QFile big(m_fixture.Home() + "/big.bin");
    QVERIFY(big.open(QIODevice::WriteOnly));
    // 64 MiB without writing any data; far more than the buffers on both sides hold, so the
    // download can't finish unread.
    QVERIFY(big.resize(64 * 1024 * 1024));
    big.close();
    const int failedBefore = m_server->GetDownloadsFailed();
    const int uploadsFailedBefore = m_server->GetUploadsFailed();
    const int filesBefore = m_server->GetFilesSent();
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    QTcpSocket data;
    QVERIFY(StartStalledDownload(client, data, "big.bin"));
    // Waits for the first bytes, so that the close hits a running transfer and not one still being
    // set up.
    QTRY_VERIFY(data.bytesAvailable() > 0 || data.waitForReadyRead(10));
    // abort drops the connection at once and discards unread data.
    data.abort();
    QCOMPARE(client.ReadReply(), QString("426 Connection closed; transfer aborted."));
    QTRY_COMPARE(m_server->GetDownloadsFailed(), failedBefore + 1);
    // The failure must count as a download alone: not as a failed upload, nor as a file sent.
    QCOMPARE(m_server->GetUploadsFailed(), uploadsFailedBefore);
    QCOMPARE(m_server->GetFilesSent(), filesBefore);
    // The session goes on.
    QCOMPARE(client.Command("NOOP"), QString("200 OK"));
}

void TestFtpTransfer::aborDuringTransfer()
{
    QFile big(m_fixture.Home() + "/big2.bin");
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(64 * 1024 * 1024));
    big.close();
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    QTcpSocket data;
    QVERIFY(StartStalledDownload(client, data, "big2.bin"));
    // ABOR during a transfer gets two replies in this order: 426 for the transfer it ended, then
    // 226 for the command itself.
    QCOMPARE(client.Command("ABOR"), QString("426 Data connection closed."));
    QCOMPARE(client.ReadReply(), QString("226 ABOR command successful."));
    // What was already in flight drains, then the server's close arrives.
    data.setReadBufferSize(0);
    // The comma operator empties the socket at each poll, and the state alone decides the result.
    QTRY_VERIFY((data.readAll(), data.state() == QAbstractSocket::UnconnectedState));
    QCOMPARE(client.Command("NOOP"), QString("200 OK"));
}

void TestFtpTransfer::uploadsWithTheRight()
{
    // A fixture and server of its own, so that neither the upload right nor the stored file
    // reaches the other tests.
    FtpFixture fixture;
    CDirectory home;
    home.m_localPath = fixture.Home();
    home.m_canUpload = true;
    auto server = StartTestServer(fixture.Home());
    QVERIFY(server);
    // Replaces the home before the first client connects, so each session here has the upload
    // right.
    server->SetHomeDirectory(home);
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/fpga/up.bin").arg(server->GetListeningPort());
    QTemporaryFile source;
    QVERIFY(source.open());
    const QByteArray payload = FtpFixture::Content("app_sw.bin");
    source.write(payload);
    // curl reads the file by name from another process, so the bytes must have left Qt's buffer.
    source.flush();
    int exitCode = -1;
    // -T stores the file, replacing nothing here; the later run with --append must add to it
    // instead.
    RunProcess(m_curl, {"-sS", "--user", "vqx:vqx", "-T", source.fileName(), url}, &exitCode);
    QCOMPARE(exitCode, 0);
    QFile stored(fixture.Home() + "/fpga/up.bin");
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), payload);
    // Closed so that the next open reads the grown file from its start: 70000 bytes twice, 140000
    // in all.
    stored.close();
    RunProcess(m_curl, {"-sS", "--user", "vqx:vqx", "--append", "-T", source.fileName(), url}, &exitCode);
    QCOMPARE(exitCode, 0);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), payload + payload);
    QTRY_COMPARE(server->GetUploadsDone(), 2);
    // Strictly more than the two payloads, since the command lines count as received too.
    QTRY_COMPARE(server->GetBytesReceived() > 2 * payload.size(), true);
    // Still fenced: no upload beside the home.
    FtpTestClient client;
    QVERIFY(client.Connect(server->GetListeningPort()));
    QVERIFY(client.Login());
    QCOMPARE(client.Command("STOR ../outside.bin"), QString("550 Permission denied."));
    // The reply alone would not show whether a file had been created beside the home before the
    // refusal.
    QVERIFY(!QFile::exists(fixture.Root() + "/outside.bin"));
}

void TestFtpTransfer::passiveSocketRefusesOtherPeers()
{
    // The control connection comes from 127.0.0.1; a data connection from another
    // loopback address must not be taken.
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    // Bind the control client's PASV listener to all loopback: ask for PASV and try from 127.0.0.2.
    const QString pasv = client.Command("PASV");
    const QRegularExpressionMatch match = QRegularExpression("\\((\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)\\)").match(pasv);
    QVERIFY(match.hasMatch());
    const quint16 port = quint16(match.captured(5).toInt() * 256 + match.captured(6).toInt());
    QTcpSocket intruder;
    // Gives the socket another source address; port 0 lets the system choose a free one.
    QVERIFY(intruder.bind(QHostAddress("127.0.0.2"), 0));
    intruder.connectToHost("127.0.0.1", port);
    QTRY_COMPARE(intruder.state(), QAbstractSocket::UnconnectedState);  // accepted, then closed at once
    QTcpSocket data;
    // Same port as before: the refused connection must not have used up the announcement.
    data.connectToHost("127.0.0.1", port);
    client.Send("RETR newvers\r\n");
    QCOMPARE(client.ReadReply(), QString("150 Opening BINARY mode data connection for file transfer."));
    QCOMPARE(client.ReadReply(), QString("226 Transfer complete"));
    // Waiting for the close first means the whole file has arrived. The bytes stay readable after
    // the disconnect.
    QTRY_COMPARE(data.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(data.readAll(), FtpFixture::Content("newvers"));
}

QTEST_MAIN(TestFtpTransfer)
#include "tst_ftptransfer.moc"
