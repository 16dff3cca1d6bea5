// Limits and life cycle of the server: the eleventh client, Stop with busy
// sessions, counters, idle time-out, settings and their production values.
#include "tests/fileserver/FtpTestSupport.h"
#include "fileserver/CControlChannel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <thread>

// Runs real servers on local ports and drives them with socket clients to check how sessions are
// limited, counted and ended. Every test creates its own server, so sessions and counters do not
// carry over; the fixture's home folder is the state they share. Results are read from three
// sides: the replies and closes a client sees, the server's session and thread counts, and its
// transfer counters. Where a session ends by itself, the counts are polled with QTRY_COMPARE,
// because that happens on another thread; after Stop they are compared directly, because Stop has
// to finish the work before it returns.
class TestFtpLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void productionValues();
    void settingsFromTheEnvironment();
    void startTwiceAndPortInUse();
    void eleventhClientIsRefused();
    void stopWithTenBusySessions();
    void stopRunsNoQueuedCallOfTheProgram();
    void countersSurviveStopAndStart();
    void resetKeepsConcurrentAdditions();
    void unknownStatusCodesChangeNothing();
    void idleTimeOut();
    void clientCloseEndsTheSessionAtOnce();
    void stopOnInactiveServerDoesNothing();

private:
    FtpFixture m_fixture;
};

void TestFtpLifecycle::productionValues()
{
    // Default-constructed timings are the production ones. Other tests may run with shortened
    // values, so a wrong default would show up only here.
    const CServerTimings timings;
    QCOMPARE(timings.idleMs, 5 * 60 * 1000);
    QCOMPARE(timings.loginMs, 30 * 1000);
    QCOMPARE(timings.IdleCheckMs(), 1000);
    QCOMPARE(timings.dataWaitMs, 10000);
    QCOMPARE(timings.retrPauseMs, 200);
    QCOMPARE(timings.stopWaitMs, 5000);
    QCOMPARE(timings.loginFailDelayMs, 2000);
    QCOMPARE(CControlChannel::kMaxLoginFailures, 3);
    // The constructor reads these variables, so values inherited from the shell must go before the
    // server is built, or the defaults below would not be seen.
    qunsetenv("TAVRIN_FTP_PORT");
    qunsetenv("TAVRIN_FTP_USER");
    qunsetenv("TAVRIN_FTP_PASSWORD");
    CFileServer server;
    QCOMPARE(server.GetPort(), 21);
    QCOMPARE(server.GetMaxUsers(), 10);
    QCOMPARE(server.GetWelcome(), QString("Welcome"));
    QCOMPARE(server.GetGoodbye(), QString("Bye Bye"));
    QVERIFY(!server.IsActive());
    const CUser user;
    QCOMPARE(user.m_name, QString("vqx"));
    QCOMPARE(user.m_password, QString("vqx"));
    QVERIFY(!user.m_disabled);
    QVERIFY(user.m_home.m_canDownload && user.m_home.m_isHome);
    QVERIFY(!user.m_home.m_canUpload && !user.m_home.m_canRename && !user.m_home.m_canDelete
            && !user.m_home.m_canMakeDir);
    QCOMPARE(user.m_home.m_localPath, QCoreApplication::applicationDirPath() + "/Update");
    // Compares addresses: both calls must return the same object.
    QCOMPARE(&TheFileServer(), &TheFileServer());
}

void TestFtpLifecycle::settingsFromTheEnvironment()
{
    // Set before construction, since no later call in this test loads the settings.
    qputenv("TAVRIN_FTP_PORT", "2121");
    qputenv("TAVRIN_FTP_USER", "inst");
    qputenv("TAVRIN_FTP_PASSWORD", "Secret");
    CFileServer server;
    QCOMPARE(server.GetPort(), 2121);
    CUser found;
    // The account was set as "inst" and is found as "INST", so the name lookup ignores case.
    QVERIFY(server.Accounts().FindAccount("INST", found));
    QCOMPARE(found.m_password, QString("Secret"));
    // The account from the environment replaces the default one instead of being added to it.
    QVERIFY(!server.Accounts().FindAccount("vqx", found));
    // The environment belongs to the whole process, and later tests build servers too.
    qunsetenv("TAVRIN_FTP_PORT");
    qunsetenv("TAVRIN_FTP_USER");
    qunsetenv("TAVRIN_FTP_PASSWORD");
}

void TestFtpLifecycle::startTwiceAndPortInUse()
{
    auto first = StartTestServer(m_fixture.Home());
    QVERIFY(first);
    // A second Start on a running server reports false and must leave the first one listening.
    QVERIFY(!first->Start());
    QVERIFY(first->IsActive());
    CFileServer second;
    second.SetPort(first->GetListeningPort());
    QVERIFY(!second.Start());
    QVERIFY(!second.IsActive());
    // Taken while the first server still listens, as the number is needed after it has stopped.
    const int port = first->GetListeningPort();
    first->Stop();
    QVERIFY(!first->IsActive());
    // The object whose Start failed can be started later. This also shows that Stop has released
    // the port by the time it returns.
    QVERIFY(second.Start());
    QCOMPARE(second.GetListeningPort(), port);
    second.Stop();
}

void TestFtpLifecycle::eleventhClientIsRefused()
{
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    std::vector<std::unique_ptr<FtpTestClient>> clients;
    for (int i = 0; i < 10; ++i) {
        // The vector keeps each client alive, so its session stays open and counted until the test
        // ends.
        clients.push_back(std::make_unique<FtpTestClient>());
        QVERIFY(clients.back()->Connect(server->GetListeningPort()));
        QVERIFY(clients.back()->Login());
    }
    QCOMPARE(server->GetOpenSessions(), 10);
    FtpTestClient eleventh;
    // The refused client still gets its TCP connection; the refusal is the first reply on it,
    // followed by the close.
    QVERIFY(eleventh.Connect(server->GetListeningPort()));
    QCOMPARE(eleventh.ReadReply(), QString("421 Too many users are connected, please try again later."));
    QVERIFY(eleventh.WaitClosed());
    // Polled because the refused connection may take a moment to disappear from the counts. Both
    // must settle at the ten accepted sessions.
    QTRY_COMPARE(server->GetOpenSessions(), 10);
    QTRY_COMPARE(server->GetSessionThreadCount(), 10);
    for (auto &client : clients)
        QCOMPARE(client->Command("NOOP"), QString("200 OK"));
    server->Stop();
}

void TestFtpLifecycle::stopWithTenBusySessions()
{
    QFile big(m_fixture.Home() + "/big.bin");
    QVERIFY(big.open(QIODevice::WriteOnly));
    // Resizing gives the file its length without writing 256 MiB. The size is far beyond what the
    // socket buffers take up, so no transfer can finish before Stop.
    QVERIFY(big.resize(256 * 1024 * 1024));
    big.close();
    // The baseline is taken with the big file closed and no server or client yet, so that the
    // final count can be compared exactly.
    const int fdsBefore = CountOpenFds();
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    std::vector<std::unique_ptr<FtpTestClient>> clients;
    std::vector<std::unique_ptr<QTcpSocket>> data;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<FtpTestClient>());
        FtpTestClient &client = *clients.back();
        QVERIFY(client.Connect(server->GetListeningPort()));
        QVERIFY(client.Login());
        // The last two numbers of the PASV reply hold the data port, high byte first: "200,10"
        // gives 200 * 256 + 10 = 51210. The address in the first four is ignored in favour of the
        // loopback address.
        const QRegularExpressionMatch match
            = QRegularExpression("\\((\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)\\)").match(client.Command("PASV"));
        QVERIFY(match.hasMatch());
        data.push_back(std::make_unique<QTcpSocket>());
        data.back()->setReadBufferSize(4096);  // the client stalls: the sessions stay busy
        data.back()->connectToHost("127.0.0.1", quint16(match.captured(5).toInt() * 256 + match.captured(6).toInt()));
        QCOMPARE(client.Command("RETR big.bin"), QString("150 Opening BINARY mode data connection for file transfer."));
    }
    QCOMPARE(server->GetSessionThreadCount(), 10);
    QElapsedTimer timer;
    timer.start();
    server->Stop();
    // Every session ended on request; none needed its 5 s grace.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(server->GetSessionThreadCount(), 0);
    QCOMPARE(server->GetOpenSessions(), 0);
    for (auto &client : clients)
        QVERIFY(client->WaitClosed());
    for (auto &socket : data) {
        socket->setReadBufferSize(0);  // drain what was in flight, then the close arrives
        // The comma expression empties the buffer on each try and then tests the state. Between
        // tries the event loop runs, which brings in more data and finally the close.
        QTRY_VERIFY((socket->readAll(), socket->state() == QAbstractSocket::UnconnectedState));
    }
    // Clients, data sockets and server all hold descriptors, so they must be gone before counting.
    // An equal count then means that no session left a socket or file open.
    clients.clear();
    data.clear();
    server.reset();
    QCOMPARE(CountOpenFds(), fdsBefore);
}

void TestFtpLifecycle::stopRunsNoQueuedCallOfTheProgram()
{
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    std::vector<std::unique_ptr<FtpTestClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<FtpTestClient>());
        QVERIFY(clients.back()->Connect(server->GetListeningPort()));
        QVERIFY(clients.back()->Login());
    }
    QCOMPARE(server->GetOpenSessions(), 3);
    // What a face or the engine has queued on this thread (a question box, a
    // status) must wait until Stop has returned.
    bool timerRan = false;
    bool invokedRan = false;
    // Both calls are due as soon as this thread handles events. A Stop that ran a normal event
    // loop while waiting for its sessions would run them and set the flags.
    QTimer::singleShot(0, this, [&] { timerRan = true; });
    QMetaObject::invokeMethod(this, [&] { invokedRan = true; }, Qt::QueuedConnection);
    server->Stop();
    QVERIFY(!timerRan);
    QVERIFY(!invokedRan);
    // Stop has ended every session and joined its thread all the same.
    QCOMPARE(server->GetOpenSessions(), 0);
    QCOMPARE(server->GetSessionThreadCount(), 0);
    for (auto &client : clients)
        QVERIFY(client->WaitClosed(5000));
    // Shows that the calls were really queued and merely held back. They refer to local variables,
    // so they also have to run before this function returns.
    QTRY_VERIFY(timerRan && invokedRan);
}

void TestFtpLifecycle::countersSurviveStopAndStart()
{
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    // Notices are fed in directly, without a client, so the totals are known exactly. The second
    // argument is a code for NoticeStatus but an amount for NoticeBytesSent.
    server->OnSessionNotice(NoticeStatus, NoticeDownloadDone);
    server->OnSessionNotice(NoticeStatus, NoticeDownloadDone);
    server->OnSessionNotice(NoticeBytesSent, 1000);
    server->Stop();
    QVERIFY(server->Start());
    QCOMPARE(server->GetFilesSent(), 2);
    QCOMPARE(server->GetBytesSent(), 1000);
    // Each reset clears its own counter: the files drop to 0 while the bytes stay at 1000.
    server->ResetFilesSent();
    QCOMPARE(server->GetFilesSent(), 0);
    QCOMPARE(server->GetBytesSent(), 1000);
    server->ResetBytesSent();
    QCOMPARE(server->GetBytesSent(), 0);
    server->Stop();
}

void TestFtpLifecycle::resetKeepsConcurrentAdditions()
{
    // Additions from the notice sink and resets from the monitor's thread meet:
    // after the last reset, every later addition is there, none is lost or doubled.
    CFileServer server;
    constexpr int kAdds = 200000;
    std::atomic<bool> go {false};
    std::thread resetter([&] {
        // The thread spins until the flag is set, so that its resets overlap the additions instead
        // of finishing before they begin.
        while (!go.load()) {}
        for (int i = 0; i < 1000; ++i)
            server.ResetBytesSent();
    });
    go.store(true);
    for (int i = 0; i < kAdds; ++i)
        server.OnSessionNotice(NoticeBytesSent, 1);
    resetter.join();
    // Read after the join, when no reset can follow. The value depends on timing: 0 if the last
    // reset came after the last addition, up to 200000 if all resets came before the first.
    const int afterResets = server.GetBytesSent();
    QVERIFY(afterResets >= 0 && afterResets <= kAdds);
    for (int i = 0; i < 1000; ++i)
        server.OnSessionNotice(NoticeBytesSent, 3);
    QCOMPARE(server.GetBytesSent(), afterResets + 3000);
    // Two adders at once lose nothing.
    server.ResetBytesSent();
    std::thread other([&] { for (int i = 0; i < kAdds; ++i) server.OnSessionNotice(NoticeBytesSent, 1); });
    for (int i = 0; i < kAdds; ++i)
        server.OnSessionNotice(NoticeBytesSent, 1);
    other.join();
    // Two threads add 200000 each, so 400000 is expected. A counter that was read and written back
    // in separate steps could fall short.
    QCOMPARE(server.GetBytesSent(), 2 * kAdds);
}

void TestFtpLifecycle::unknownStatusCodesChangeNothing()
{
    CFileServer server;
    // Unknown status codes, and the unknown notice kind 7 below, return 1 and leave the counters
    // alone.
    QCOMPARE(server.OnSessionNotice(NoticeStatus, 1), 1);
    QCOMPARE(server.OnSessionNotice(NoticeStatus, 6), 1);
    QCOMPARE(server.OnSessionNotice(7, 100), 1);
    QCOMPARE(server.GetFilesSent() + server.GetUploadsDone() + server.GetDownloadsFailed() + server.GetUploadsFailed()
                 + server.GetBytesSent() + server.GetBytesReceived(),
             0);
    // A known code still counts, so the zero sum above does not come from notices being ignored
    // altogether.
    server.OnSessionNotice(NoticeStatus, NoticeUploadFailed);
    QCOMPARE(server.GetUploadsFailed(), 1);
}

void TestFtpLifecycle::idleTimeOut()
{
    CServerTimings timings = FastTimings();
    // Must be changed before the start, as the timings are handed over there.
    timings.idleMs = 600;
    auto server = StartTestServer(m_fixture.Home(), timings);
    QVERIFY(server);
    FtpTestClient client;
    QVERIFY(client.Connect(server->GetListeningPort()));
    QVERIFY(client.Login());
    QElapsedTimer timer;
    timer.start();
    // The client sends nothing after its login, so this reply arrives unasked.
    QCOMPARE(client.ReadReply(20000), QString("426 Connection timed out, aborting transfer"));
    // The server's idle period can begin slightly before the local timer does, hence 500 rather
    // than the full 600 ms.
    QVERIFY(timer.elapsed() >= 500);
    QVERIFY(client.WaitClosed());
    QTRY_COMPARE(server->GetOpenSessions(), 0);
}

void TestFtpLifecycle::clientCloseEndsTheSessionAtOnce()
{
    // With a limit of 300 seconds, the idle check cannot end the session within the few seconds
    // QTRY_COMPARE waits. The session must notice the client's close itself.
    auto server = StartTestServer(m_fixture.Home(), CServerTimings());  // the 5-minute idle time-out
    QVERIFY(server);
    {
        FtpTestClient client;
        QVERIFY(client.Connect(server->GetListeningPort()));
        QVERIFY(client.Login());
        QCOMPARE(server->GetOpenSessions(), 1);
        client.Socket().disconnectFromHost();
    }
    QTRY_COMPARE(server->GetOpenSessions(), 0);
    QTRY_COMPARE(server->GetSessionThreadCount(), 0);
}

void TestFtpLifecycle::stopOnInactiveServerDoesNothing()
{
    CFileServer server;
    // Stop without an earlier Start must return and leave the server inactive.
    server.Stop();
    QVERIFY(!server.IsActive());
}

QTEST_MAIN(TestFtpLifecycle)
#include "tst_ftplifecycle.moc"
