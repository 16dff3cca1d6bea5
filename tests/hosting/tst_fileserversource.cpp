// The LAN monitor's view of the file server's events: clients told apart by
// address, the wake, following another client, and the bounded queue.
#include "tests/fileserver/EventRecorder.h"
#include "hosting/FileServerSource.h"
#include "tests/fileserver/FtpTestSupport.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>
#include <vector>

namespace {
const QHostAddress kFirst(QStringLiteral("127.0.0.2"));
const QHostAddress kSecond(QStringLiteral("127.0.0.3"));

uint32_t Key(const QHostAddress &address)
{
    return address.toIPv4Address();
}

QStringList Lines(const std::vector<ServerEvent> &events)
{
    static const char *const names[] = {"SessionOpened", "LoggedIn",   "LoginRefused", "FileRequested",
                                        "FileDone",      "FileFailed", "SessionClosed"};
    QStringList lines;
    for (const ServerEvent &event : events) {
        QString line = QLatin1String(names[event.kind]);
        if (!event.name.isEmpty())
            line += QLatin1Char(' ') + event.name;
        if (event.kind == ServerEvent::FileDone)
            line += QLatin1Char(' ') + QString::number(event.bytes);
        lines << line;
    }
    return lines;
}

// What a session of these files shows, in order.
QStringList SessionOf(const QStringList &files)
{
    QStringList lines {"SessionOpened", "LoggedIn"};
    for (const QString &file : files) {
        lines << "FileRequested " + file;
        lines << QStringLiteral("FileDone %1 %2").arg(file).arg(FtpFixture::Content(file.toLower()).size());
    }
    lines << "SessionClosed";
    return lines;
}
} // namespace

class TestFileServerSource : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void clientsAreToldApart_data();
    void clientsAreToldApart();
    void wakeOnASessionOfTheFollowedClient();
    void followingAnotherClientStartsAfresh();
    void fullQueueKeepsLoginsAndFiles();

private:
    // curl fetching files from the given loopback address in one session.
    void Fetch(const QHostAddress &from, int port, bool active, const QStringList &files);

    FtpFixture m_fixture;
    QString m_curl;
};

void TestFileServerSource::initTestCase()
{
    // Clients from other loopback addresses need the whole 127/8 on lo, as Linux has it.
    QTcpSocket probe;
    if (!probe.bind(kSecond, 0))
        QSKIP("127.0.0.3 is not usable on this machine");
    m_curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
}

void TestFileServerSource::Fetch(const QHostAddress &from, int port, bool active, const QStringList &files)
{
    QTemporaryDir out;
    QStringList arguments {"-sS", "--ftp-method", "nocwd", "--disable-epsv", "--interface", from.toString()};
    arguments << (active ? QStringList {"--ftp-port", from.toString()} : QStringList {"--ftp-pasv"});
    for (const QString &file : files)
        arguments << "-o" << out.filePath(QString::number(arguments.size()))
                  << QStringLiteral("ftp://vqx:vqx@127.0.0.1:%1/%2").arg(port).arg(file);
    int exitCode = -1;
    RunProcess(m_curl, arguments, &exitCode);
    QCOMPARE(exitCode, 0);
}

void TestFileServerSource::clientsAreToldApart_data()
{
    QTest::addColumn<bool>("active");
    QTest::newRow("passive") << false;
    QTest::newRow("active") << true;
}

void TestFileServerSource::clientsAreToldApart()
{
    QFETCH(bool, active);
    if (m_curl.isEmpty())
        QSKIP("curl is not installed");
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    FileServerSource first(*server);
    first.Pin(kFirst);
    FileServerSource second(*server);
    second.FollowPeer(kSecond);
    FileServerSource every(*server);
    EventRecorder recorder(*server);  // called after the sources: what it saw, they saw

    Fetch(kFirst, server->GetListeningPort(), active, {"gui.znc", "NewVers"});
    Fetch(kSecond, server->GetListeningPort(), active, {"app_sw.bin"});
    QTRY_COMPARE(recorder.Lines().count("SessionClosed"), 2);

    QCOMPARE(Lines(first.TakeEvents()), SessionOf({"gui.znc", "NewVers"}));
    QCOMPARE(Lines(second.TakeEvents()), SessionOf({"app_sw.bin"}));
    QCOMPARE(Lines(every.TakeEvents()), SessionOf({"gui.znc", "NewVers"}) + SessionOf({"app_sw.bin"}));
    // Taken once.
    QVERIFY(first.TakeEvents().empty());
    QCOMPARE(first.OpenSessions(), 0);
    QCOMPARE(every.OpenSessions(), 0);
    // The counters follow the same clients.
    QTRY_COMPARE(first.GetFilesSent(), 2);
    QTRY_COMPARE(second.GetFilesSent(), 1);
}

void TestFileServerSource::wakeOnASessionOfTheFollowedClient()
{
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    FileServerSource source(*server);
    source.FollowPeer(kFirst);
    // Each wake notes the followed client's byte count as it stood then.
    std::mutex lock;
    std::vector<int> wakes;
    const auto woken = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return wakes;
    };
    source.SetActivityWake([&] {
        const int bytes = server->GetBytesSent(kFirst);
        std::lock_guard<std::mutex> guard(lock);
        wakes.push_back(bytes);
    });
    EventRecorder recorder(*server);

    // Another client opens a session: no wake.
    QTcpSocket foreign;
    QVERIFY(foreign.bind(kSecond, 0));
    foreign.connectToHost(QStringLiteral("127.0.0.1"), quint16(server->GetListeningPort()));
    QTRY_VERIFY(recorder.Has(FileServerEvent::SessionOpened));
    QTRY_VERIFY(server->GetBytesSent() > 0);  // its greeting has been counted
    QVERIFY(woken().empty());
    QCOMPARE(source.OpenSessions(), 0);

    // The followed client's session wakes the monitor as it opens, before its
    // greeting; the greeting's byte notice wakes it again.
    QTcpSocket followed;
    QVERIFY(followed.bind(kFirst, 0));
    followed.connectToHost(QStringLiteral("127.0.0.1"), quint16(server->GetListeningPort()));
    QTRY_VERIFY(woken().size() >= 2);
    QCOMPARE(woken().front(), 0);
    QVERIFY(woken().back() > 0);
    QCOMPARE(source.OpenSessions(), 1);
    QCOMPARE(Lines(source.TakeEvents()), QStringList {"SessionOpened"});

    // Removed: the session's end queues its event but wakes nobody.
    source.SetActivityWake({});
    const std::size_t before = woken().size();
    followed.abort();
    QTRY_COMPARE(recorder.Lines().count("SessionClosed"), 1);
    QCOMPARE(source.OpenSessions(), 0);
    QCOMPARE(woken().size(), before);
    QCOMPARE(Lines(source.TakeEvents()), QStringList {"SessionClosed"});
    server->Stop();
}

void TestFileServerSource::followingAnotherClientStartsAfresh()
{
    CFileServer server;
    FileServerSource source(server);
    server.NoteEvent(FileServerEvent::LoggedIn, Key(kFirst));
    server.NoteEvent(FileServerEvent::FileDone, Key(kSecond), "gui.znc", 5000);
    // Every client: both queued, and following another address drops them.
    source.FollowPeer(kFirst);
    QVERIFY(source.TakeEvents().empty());
    server.NoteEvent(FileServerEvent::FileRequested, Key(kFirst), "NewVers");
    server.NoteEvent(FileServerEvent::FileRequested, Key(kSecond), "gui.znc");
    // Back to every client: what was queued stays, the others count from now.
    source.FollowAll();
    server.NoteEvent(FileServerEvent::FileFailed, Key(kSecond), "gui.znc");
    QCOMPARE(Lines(source.TakeEvents()), QStringList({"FileRequested NewVers", "FileFailed gui.znc"}));
    // Pinning keeps only the pinned address's events.
    server.NoteEvent(FileServerEvent::LoggedIn, Key(kFirst));
    server.NoteEvent(FileServerEvent::LoggedIn, Key(kSecond));
    server.NoteEvent(FileServerEvent::LoginRefused, Key(kFirst));
    source.Pin(kSecond);
    QCOMPARE(Lines(source.TakeEvents()), QStringList({"LoggedIn"}));
}

void TestFileServerSource::fullQueueKeepsLoginsAndFiles()
{
    CFileServer server;
    FileServerSource source(server);
    server.NoteEvent(FileServerEvent::SessionOpened, Key(kFirst));
    server.NoteEvent(FileServerEvent::FileFailed, Key(kFirst), "lost.bin");
    for (std::size_t i = 2; i < FileServerSource::kMaxEvents; ++i)
        server.NoteEvent(FileServerEvent::FileDone, Key(kFirst), QString::number(i), qint64(i));
    // Full: a login pushes out the session's opening, then the failed file.
    server.NoteEvent(FileServerEvent::LoggedIn, Key(kFirst));
    server.NoteEvent(FileServerEvent::LoggedIn, Key(kFirst));
    QCOMPARE(source.DroppedEvents(), 0u);
    // Nothing else left: the oldest completed file goes, and that is counted.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("events not taken"));
    server.NoteEvent(FileServerEvent::FileDone, Key(kFirst), "last", 1);
    QCOMPARE(source.DroppedEvents(), 1u);
    const std::vector<ServerEvent> events = source.TakeEvents();
    QCOMPARE(events.size(), FileServerSource::kMaxEvents);
    QCOMPARE(events.front().kind, ServerEvent::FileDone);
    QCOMPARE(events.front().name, QString("3"));
    QCOMPARE(Lines({events.end() - 3, events.end()}), QStringList({"LoggedIn", "LoggedIn", "FileDone last 1"}));
    // Room again, nothing more dropped.
    server.NoteEvent(FileServerEvent::FileDone, Key(kFirst), "next", 2);
    QCOMPARE(Lines(source.TakeEvents()), QStringList {"FileDone next 2"});
    QCOMPARE(source.DroppedEvents(), 1u);
}

QTEST_MAIN(TestFileServerSource)
#include "tst_fileserversource.moc"
