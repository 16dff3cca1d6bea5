// Replies of the command interpreter over a raw control connection.
#include "tests/fileserver/FtpTestSupport.h"
#include "fileserver/RequestedFile.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <vector>

// Sends command lines to the server over a real loopback socket and compares each answer with its
// exact text. One server, started before the first test, serves nearly the whole run, while each
// test opens a connection of its own and so starts logged out. Most dialogues are table rows
// played by a single loop. The other tests cover what a command and reply pair can't show: how
// bytes become lines, silence, the pause before a download and the wait for a data connection. The
// pause test starts a second server, because it needs a different timing.
class TestFtpReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void script_data();
    void script();
    void help();
    void pasvReply();
    void greetingAndLineAssembly();
    void blankLinesGetNoReply();
    void overlongLineIsRefused();
    void requestedFileIsSetBeforeThePause();
    void retrWithoutDataConnection();

private:
    FtpFixture m_fixture;
    // Declared after the fixture, so it is destroyed first and the server is gone before the
    // fixture whose home it serves.
    std::unique_ptr<CFileServer> m_server;
};

void TestFtpReplies::initTestCase()
{
    // A null server fails the check below, and Qt Test then runs none of the test functions, so
    // they use m_server without testing it again.
    m_server = StartTestServer(m_fixture.Home());
    QVERIFY(m_server);
}

void TestFtpReplies::script_data()
{
    // Alternating command and exact reply, on a fresh connection after the greeting.
    QTest::addColumn<QStringList>("steps");
    const QString login530 = QStringLiteral("530 Please login with USER and PASS.");
    const QString syntax501 = QStringLiteral("501 Syntax error: Invalid number of parameters.");
    const QString badLogin = QStringLiteral("530 Not logged in, user or password incorrect!");
    const QString ok230 = QStringLiteral("230 User successfully logged in.");
    // Put in front of a row's own steps with +, so that those steps run as vqx.
    const QStringList login = {QStringLiteral("USER vqx"), QStringLiteral("331 Password required for vqx"),
                               QStringLiteral("PASS vqx"), ok230};
    const QString denied = QStringLiteral("550 Permission denied.");

    QTest::newRow("noop before login, any case")
        << QStringList {"NOOP", login530, "noop", login530};
    // The number of arguments is checked before the login, so RETR without a name gives 501 here
    // and not 530.
    QTest::newRow("missing argument beats login") << QStringList {"RETR", syntax501, "USER", syntax501};
    // The answer to NOOP proves that the connection is still open after the refused QUIT.
    QTest::newRow("quit before login keeps the session")
        << QStringList {"QUIT", login530, "NOOP", login530};
    // Once logged in, the same word gets 502 (see "simple commands"). Before that the login check
    // comes first.
    QTest::newRow("unknown command before login") << QStringList {"FOO", login530};
    QTest::newRow("pass before user") << QStringList {"PASS vqx", "503 Login with USER first."};
    // A failed PASS keeps the name given by USER, so the second PASS succeeds without a new USER.
    QTest::newRow("wrong password, then again without USER")
        << QStringList {"USER vqx", "331 Password required for vqx", "PASS bad", badLogin, "PASS vqx", ok230};
    // The reply repeats the name as it was typed, while the account lookup ignores its case.
    QTest::newRow("name in any case, password exact")
        << QStringList {"USER VqX", "331 Password required for VqX", "PASS VQX", badLogin, "PASS vqx", ok230,
                        "PWD", "257 \"/\" is current directory.", "XPWD", "257 \"/\" is current directory."};
    // An unknown name gets the same 331 and the same 530 text as a wrong password, so the replies
    // don't tell which names exist.
    QTest::newRow("unknown user") << QStringList {"USER bob", "331 Password required for bob", "PASS vqx", badLogin};
    // USER ends the login at once, before any PASS: the NOOP that follows is refused although the
    // session was logged in a moment earlier.
    QTest::newRow("USER logs out") << login + QStringList {"USER vqx", "331 Password required for vqx", "NOOP", login530};
    // TYPE echoes its letter as typed and accepts X as well as A and I. REST wants a plain number,
    // so "-7x" is refused like "abc". In the last pair ABOR is recognised behind other characters.
    // The X there also ends the hex escape: directly after \xf4, the letters A and B would be read
    // as further hex digits.
    QTest::newRow("simple commands")
        << login + QStringList {"NOOP", "200 OK", "SYST", "215 UNIX emulated by Dorvan's FTP Server.",
                                "TYPE A", "200 Type set to A", "TYPE X", "200 Type set to X",
                                "type i", "200 Type set to i", "FOO", "502 Command not implemented - Try HELP.",
                                "REST 100", "350 Restarting at 100.", "REST abc", "501 Syntax error in parameters or arguments.",
                                "REST  -7x", "501 Syntax error in parameters or arguments.",
                                "HELP retr", "214 Get file: RETR file-name",
                                "HELP TYPE", "214 Set filetype: TYPE [A | I]",
                                "HELP NoSuch", "501 Unknown command NoSuch",
                                "ABOR", "226 ABOR command successful.", "\xff\xf4XABOR", "226 ABOR command successful."};
    // The steps build on each other, because each CWD starts from the directory the one before
    // left. What counts is where a path ends: "../Update/fpga" leaves the home and comes back into
    // it, so it is accepted, while "../.." ends outside and is denied. A missing single name such
    // as "nosuch" answers 250 with the home, but a missing folder below an existing one,
    // "fpga/nosuchdir", is an error.
    QTest::newRow("cwd and the fence")
        << login + QStringList {"CWD /", "250 \"/\" is current directory.",
                                "CWD //", "250 \"/\" is current directory.",
                                "CDUP", "550 \"..\": Permission denied.",
                                "PWD", "257 \"/\" is current directory.",
                                "CWD ../Update/fpga", "250 \"/fpga\" is current directory.",
                                "CDUP", "250 \"/\" is current directory.",
                                "CWD FPGA", "250 \"/fpga\" is current directory.",
                                "CWD /", "250 \"/\" is current directory.",
                                "CWD nosuch", "250 \"/\" is current directory.",
                                "CWD fpga/nosuchdir", "550 \"fpga/nosuchdir\": Directory not found.",
                                "XCWD fpga", "250 \"/fpga\" is current directory.",
                                "CWD ..", "250 \"/\" is current directory.",
                                "CWD ../..", "550 \"../..\": Permission denied."};
    // Lookups ignore case and take a backslash as a separator. A missing first folder falls back
    // to the home, so "nosuchdir/app_sw.bin" reports the 70000 bytes of app_sw.bin. SIZE counts
    // file bytes, so these numbers must follow any change to the fixture's contents. A folder name
    // is "not found" for SIZE and RETR alike.
    QTest::newRow("sizes and missing files")
        << login + QStringList {"SIZE newvers", "213 21", "SIZE NewVers", "213 21",
                                "SIZE fpga/digi_zf.hex", "213 12305", "SIZE fpga\\digi_zf.hex", "213 12305",
                                "SIZE nosuchdir/app_sw.bin", "213 70000", "SIZE nosuch", "550 File not found.",
                                "RETR nosuch", "550 File not found.", "RETR ..", "550 File not found.",
                                "RETR .", "550 File not found.", "SIZE fpga", "550 File not found."};
    // For DELE the file is looked up before the right is tested, so a missing file gives "not
    // found" and an existing one "denied". RNTO needs a preceding RNFR, and its 503 comes before
    // any question of rights.
    QTest::newRow("this account may only download")
        << login + QStringList {"STOR x.bin", denied, "APPE newvers", denied, "DELE newvers", denied,
                                "DELE nosuch", "550 File not found.", "RMD fpga", denied, "XRMD fpga", denied,
                                "MKD newdir", "550 Can't create directory. Permission denied.",
                                "XMKD fpga/new", "550 Can't create directory. Permission denied.",
                                "RNTO x", "503 Bad sequence of commands.", "RNFR newvers", denied,
                                "RNFR nosuch/deeper", denied, "RNFR fpga/nosuch/x", "550 File/directory not found."};
    // The last two numbers form the port as high * 256 + low: 4,1 is 1025 and is accepted, 0,21 is
    // 21 and is refused. The address must fit the client, which connects from 127.0.0.1. A number
    // above 255, a letter, or too few or too many numbers give the syntax reply with 501. The NUL
    // is added as a QChar because a C string literal would end at it when converted, and the "9"
    // would be lost.
    QTest::newRow("port")
        << login + QStringList {"PORT 127,0,0,1,4,1", "200 Port command successful.",
                                "PORT 192,168,1,2,4,1", "504 Port command refused: address or port not allowed.",
                                "PORT 127,0,0,1,0,21", "504 Port command refused: address or port not allowed.",
                                "PORT 1,2,3", syntax501, "PORT 127,0,0,1,4,300", syntax501,
                                "PORT 127,0,0,1,4,x", syntax501, "PORT 127,0,0,1,4,1,9", syntax501,
                                QString("PORT 127,0,0,1,4,1" + QString(QChar(u'\0')) + "9"),
                                "501 Syntax error in parameters or arguments."};
}

void TestFtpReplies::script()
{
    QFETCH(QStringList, steps);
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QCOMPARE(client.ReadReply(), QStringLiteral("220 Welcome"));
    // Takes the steps in pairs: the command at i, its reply at i + 1. The bound i + 1 keeps the
    // second index inside the list, so a command without a reply at the end of a row would be
    // ignored. The first mismatch ends the row.
    for (qsizetype i = 0; i + 1 < steps.size(); i += 2)
        QCOMPARE(client.Command(steps.at(i)), steps.at(i + 1));
}

void TestFtpReplies::help()
{
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    // Names stand four to a line, separated by tabs. There are 31 of them, so the last line holds
    // three and ends with a tab. "214-" opens the reply and "214 " closes it, so the client has to
    // read on to that last line.
    const QString expected = QStringLiteral(
        "214-The following commands are recognized:\r\n"
        "ABOR\tAPPE\tBYE\tCDUP\r\nCWD\tDELE\tHELP\tLIST\r\nMKD\tNLST\tNOOP\tPASS\r\n"
        "PASV\tP@SW\tPORT\tPWD\r\nQUIT\tREST\tRETR\tRMD\r\nRNFR\tRNTO\tSIZE\tSTOR\r\n"
        "SYST\tTYPE\tUSER\tXCWD\r\nXMKD\tXPWD\tXRMD\t\r\n214 HELP command successful.");
    QCOMPARE(client.Command(QStringLiteral("HELP")), expected);
    // After a login QUIT is answered first and then closes the connection, unlike the refused QUIT
    // in the script table.
    QCOMPARE(client.Command(QStringLiteral("QUIT")), QStringLiteral("220 Bye Bye"));
    QVERIFY(client.WaitClosed());
}

void TestFtpReplies::pasvReply()
{
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    // The data connections stay open until the end, so that only the control
    // connection's close is tested here.
    std::vector<std::unique_ptr<QTcpSocket>> dataSockets;
    // Both spellings run in one session, so the second announcement comes while the first data
    // connection is still open.
    for (const char *command : {"PASV", "P@SW"}) {
        const QString reply = client.Command(QLatin1String(command));
        const QRegularExpression pattern(QStringLiteral("^227 Entering Passive Mode \\(127,0,0,1,(\\d+),(\\d+)\\)\\.$"));
        const QRegularExpressionMatch match = pattern.match(reply);
        QVERIFY2(match.hasMatch(), qPrintable(reply));
        // High byte times 256 plus low byte: "195,80" means 195 * 256 + 80 = 50000.
        const int port = match.captured(1).toInt() * 256 + match.captured(2).toInt();
        QVERIFY(port > 0);
        // The announced port accepts a connection from this client.
        auto &data = dataSockets.emplace_back(std::make_unique<QTcpSocket>());
        data->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        // connectToHost returns at once, so the state is polled while the event loop runs.
        QTRY_COMPARE(data->state(), QAbstractSocket::ConnectedState);
    }
}

void TestFtpReplies::greetingAndLineAssembly()
{
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QCOMPARE(client.ReadReply(), QStringLiteral("220 Welcome"));
    // A command split inside its word runs once, when its CR LF arrives.
    client.Send("NO");
    QVERIFY(client.ReadAvailable(100).isEmpty());
    client.Send("OP\r");
    QVERIFY(client.ReadAvailable(100).isEmpty());
    client.Send("\n");
    QCOMPARE(client.ReadReply(), QStringLiteral("530 Please login with USER and PASS."));
    // Two commands in one packet run in order; a lone LF does not end a line.
    client.Send("USER vqx\r\nPASS vqx\r\nNOOP\nNOOP\r\n");
    QCOMPARE(client.ReadReply(), QStringLiteral("331 Password required for vqx"));
    QCOMPARE(client.ReadReply(), QStringLiteral("230 User successfully logged in."));
    QCOMPARE(client.ReadReply(), QStringLiteral("502 Command not implemented - Try HELP."));
}

void TestFtpReplies::blankLinesGetNoReply()
{
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    // An empty line, a line of blanks and a NOOP behind a leading blank: none of the three is
    // answered.
    client.Send("\r\n   \r\n NOOP\r\n");
    QVERIFY(client.ReadAvailable(200).isEmpty());
    QCOMPARE(client.Command(QStringLiteral("NOOP")), QStringLiteral("200 OK"));
}

void TestFtpReplies::overlongLineIsRefused()
{
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    // 64 KiB without CR LF: refused once, dropped up to its end, then the session goes on.
    client.Send(QByteArray(64 * 1024, 'A'));
    // The reply comes while the line is still unfinished, so the server does not wait for a CR LF
    // before refusing it.
    QCOMPARE(client.ReadReply(), QStringLiteral("500 Command line too long."));
    client.Send(QByteArray(10000, 'B') + "\r\n");
    // The 10000 bytes belong to the refused line. A second 500 for them would be read here in
    // place of the 200.
    QCOMPARE(client.Command(QStringLiteral("NOOP")), QStringLiteral("200 OK"));
}

void TestFtpReplies::requestedFileIsSetBeforeThePause()
{
    CServerTimings timings = FastTimings();
    // Long enough for the test to look at the requested file between its being set and the reply
    // being sent.
    timings.retrPauseMs = 1500;
    auto server = StartTestServer(m_fixture.Home(), timings);
    QVERIFY(server);
    // Clears what an earlier RETR may have left, so that the wait below can be met by this
    // download alone.
    SetRequestedFile(QString());
    FtpTestClient client;
    QVERIFY(client.Connect(server->GetListeningPort()));
    QVERIFY(client.Login());
    // Sent without reading the reply, since Command would return only after the pause.
    client.Send("RETR Fpga/NoSuch.HEX\r\n");
    // The name is stored in lower case, and it is stored although no such file exists.
    QTRY_COMPARE(GetRequestedFile(), QStringLiteral("fpga/nosuch.hex"));
    QVERIFY(client.ReadAvailable(0).isEmpty());  // the reply waits for the pause
    QCOMPARE(client.ReadReply(), QStringLiteral("550 File not found."));
    QCOMPARE(client.Command(QStringLiteral("RETR NewVers")), QStringLiteral("150 Opening BINARY mode data connection for file transfer."));
    // No polling is needed: the name is set before the pause, and the 150 just read came after it.
    QCOMPARE(GetRequestedFile(), QStringLiteral("newvers"));
}

void TestFtpReplies::retrWithoutDataConnection()
{
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    // Neither PASV nor PORT came before, so the 150 is followed by a 425 instead of data.
    QCOMPARE(client.Command(QStringLiteral("RETR newvers")),
             QStringLiteral("150 Opening BINARY mode data connection for file transfer."));
    QCOMPARE(client.ReadReply(), QStringLiteral("425 Can't open data connection."));
    // PASV announced but never connected: 421 once the (shortened) wait is over.
    QVERIFY(client.Command(QStringLiteral("PASV")).startsWith(QLatin1String("227 ")));
    QCOMPARE(client.Command(QStringLiteral("LIST")),
             QStringLiteral("150 Opening ASCII mode data connection for directory list."));
    QCOMPARE(client.ReadReply(), QStringLiteral("421 Failed to create data connection socket."));
    // A failed data connection ends the transfer but not the session.
    QCOMPARE(client.Command(QStringLiteral("NOOP")), QStringLiteral("200 OK"));
}

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included below, after the
// class.
QTEST_MAIN(TestFtpReplies)
#include "tst_ftpreplies.moc"
