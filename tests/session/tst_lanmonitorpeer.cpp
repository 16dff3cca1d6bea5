// The LAN monitor over a real file server while other clients use it too:
// once it follows the instrument's address, nothing another client does moves
// the counters it reads, the bars, the outcome or the commands it records.
#include <QtTest>

#include "tests/session/CountingSource.h"
#include "hosting/FileServerSource.h"
#include "tests/fileserver/FtpTestSupport.h"
#include "session/LanMonitor.h"
#include "tests/support/RecordingReporter.h"
#include "session/TranscriptRecorder.h"
#include "common/WorkerStop.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <mutex>

#include <thread>

using namespace std::chrono_literals;

namespace {
const QHostAddress kInstrument(QStringLiteral("127.0.0.2"));
const QStringList kPackage = {"gui.znc", "app_sw.bin", "newvers", "fpga/digi_zf.hex", "fpga/frac_n.hex"};

// A client whose connection comes from the given loopback address.
std::unique_ptr<FtpTestClient> ClientFrom(const QHostAddress &address, int port)
{
    auto client = std::make_unique<FtpTestClient>();
    if (!client->Socket().bind(address, 0) || !client->Connect(port) || !client->Login())
        return nullptr;
    return client;
}

// What a foreign client does: one of the rows of the table below.
bool ForeignTraffic(const QString &action, int port)
{
    if (action == "greeting") {
        FtpTestClient client;
        return client.Connect(port) && client.ReadReply().startsWith("220 ");
    }
    auto client = ClientFrom(QHostAddress::LocalHost, port);
    if (!client)
        return false;
    QStringList replies;
    if (action == "listing")
        return client->FetchPassive("LIST", &replies).contains("gui.znc");
    if (action == "markup")
        return client->Command("RETR <h1>x</h1>") == "550 File not found.";
    if (action == "five downloads") {
        for (int i = 0; i < 5; ++i) {
            if (client->FetchPassive("RETR gui.znc", &replies) != FtpFixture::Content("gui.znc"))
                return false;
        }
    }
    return true;
}

LanMonitor::PackageCheck Package(const QString &home)
{
    LanMonitor::PackageCheck check;
    check.complete = true;
    auto size = [&home](const QString &name) { return int(QFileInfo(home + "/" + name).size()); };
    check.sizes = {size(kPackage[0]), size(kPackage[1]), size(kPackage[2]), size(kPackage[3]), size(kPackage[4])};
    return check;
}

// A monitor run on its own thread, as the dialog runs it.
class MonitorRun
{
public:
    MonitorRun(LanMonitorSource &source, const QString &home)
        : m_monitor(m_reporter.report, source, [home] { return Package(home); },
                    [home](const QString &name) { return int(QFileInfo(home + "/" + name).size()); },
                    LanMonitor::Timing{1ms, 10ms, 1000, 50ms})
        , m_thread([this] { m_outcome = m_monitor.Run(m_stop); })
    {
    }
    ~MonitorRun()
    {
        m_stop.Request();
        m_thread.join();
    }
    RecordingFace &Face() { return m_reporter.face; }

private:
    RecordingReporter m_reporter;
    WorkerStop m_stop;
    LanMonitor m_monitor;
    LanMonitor::Outcome m_outcome = LanMonitor::Outcome::Stopped;
    std::thread m_thread;
};
}

class TestLanMonitorPeer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void foreignTrafficIsNotCounted_data();
    void foreignTrafficIsNotCounted();
    void monitorFollowsOnlyTheInstrument();
    void beforeStartEveryClientCounts();
    void commandsOfTheInstrumentOnly();
    void pinnedViewsShareOneServer();

private:
    FtpFixture m_fixture;
};

void TestLanMonitorPeer::initTestCase()
{
    // Clients from another loopback address need the whole 127/8 on lo, as Linux has it.
    QTcpSocket probe;
    if (!probe.bind(kInstrument, 0))
        QSKIP("127.0.0.2 is not usable on this machine");
}

void TestLanMonitorPeer::foreignTrafficIsNotCounted_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("greeting") << "greeting";
    QTest::newRow("login") << "login";
    QTest::newRow("listing") << "listing";
    QTest::newRow("markup as a file name") << "markup";
    QTest::newRow("five downloads of gui.znc") << "five downloads";
}

void TestLanMonitorPeer::foreignTrafficIsNotCounted()
{
    QFETCH(QString, action);
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    FileServerSource source(*server);
    source.FollowPeer(kInstrument);
    QCOMPARE(source.FollowedPeer(), kInstrument);

    QVERIFY(ForeignTraffic(action, server->GetListeningPort()));
    // The server did count it: its global counters moved.
    QTRY_VERIFY(server->GetBytesSent() > 0);
    if (action == "five downloads")
        QTRY_COMPARE(server->GetFilesSent(), 5);
    QTRY_COMPARE(server->GetOpenSessions(), 0);
    QCOMPARE(source.GetBytesSent(), 0);
    QCOMPARE(source.GetFilesSent(), 0);
    QCOMPARE(source.GetRequestedFile(), QString());

    // The instrument's own download is seen.
    auto instrument = ClientFrom(kInstrument, server->GetListeningPort());
    QVERIFY(instrument);
    QStringList replies;
    QCOMPARE(instrument->FetchPassive("RETR fpga/digi_zf.hex", &replies), FtpFixture::Content("fpga/digi_zf.hex"));
    QTRY_COMPARE(source.GetFilesSent(), 1);
    QVERIFY(source.GetBytesSent() > FtpFixture::Content("fpga/digi_zf.hex").size());
    QCOMPARE(source.GetRequestedFile(), QString("fpga/digi_zf.hex"));
    // Its resets are its own.
    source.ResetFilesSent();
    source.ResetBytesSent();
    QCOMPARE(source.GetFilesSent(), 0);
    QCOMPARE(source.GetBytesSent(), 0);
    QVERIFY(server->GetBytesSent() > 0);
}

void TestLanMonitorPeer::monitorFollowsOnlyTheInstrument()
{
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    FileServerSource source(*server);
    source.FollowPeer(kInstrument);
    CountingSource counted(source);
    MonitorRun run(counted, m_fixture.Home());
    const Release::Sizes sizes = Package(m_fixture.Home()).sizes;
    QTRY_COMPARE(run.Face().Current().totalUpper, sizes.Sum()); // the monitor has begun

    QVERIFY(ForeignTraffic("five downloads", server->GetListeningPort()));
    QTRY_COMPARE(server->GetFilesSent(), 5);
    QTRY_COMPARE(server->GetOpenSessions(), 0);
    // The monitor has gone round twice since: it has seen whatever the server told it.
    const int rounds = counted.Rounds();
    QTRY_VERIFY(counted.Rounds() >= rounds + 2);
    QVERIFY(!run.Face().Has("Status Update in progress..."));
    QCOMPARE(run.Face().QuestionsOf(UpdateQuestion::Success), 0);
    QVERIFY(run.Face().FileEvents().isEmpty());

    auto instrument = ClientFrom(kInstrument, server->GetListeningPort());
    QVERIFY(instrument);
    QTRY_VERIFY(run.Face().Has("Status Update in progress..."));
    for (const QString &name : kPackage) {
        QStringList replies;
        QCOMPARE(instrument->FetchPassive("RETR " + name, &replies), FtpFixture::Content(name));
    }
    QTRY_COMPARE(run.Face().QuestionsOf(UpdateQuestion::Success), 1);
    // Each of the instrument's files once, in its order, from the server's notices.
    QStringList files;
    for (const QString &name : kPackage) {
        const qint64 size = FtpFixture::Content(name).size();
        files << QStringLiteral("FileStarted %1 %2").arg(name).arg(size) << QStringLiteral("FileDone %1 %2").arg(name).arg(size);
    }
    QCOMPARE(run.Face().FileEvents(), files);
    // Replies count as bytes too; the bars still stop at full.
    for (const UpdateProgress &progress : run.Face().Progress())
        QVERIFY2(progress.totalBytes <= sizes.Sum(), qPrintable(QString::number(progress.totalBytes)));
}

void TestLanMonitorPeer::beforeStartEveryClientCounts()
{
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    FileServerSource source(*server);
    source.FollowPeer(kInstrument);
    source.FollowAll();
    QVERIFY(source.FollowedPeer().isNull());
    MonitorRun run(source, m_fixture.Home());
    QTRY_COMPARE(run.Face().Current().totalUpper, Package(m_fixture.Home()).sizes.Sum()); // the monitor has begun
    // Any client's greeting is the sign the instrument has come.
    QVERIFY(ForeignTraffic("greeting", server->GetListeningPort()));
    QTRY_VERIFY(run.Face().Has("Status Update in progress..."));
}

// The commands the transcript gets are the instrument's, as its server read
// them: no other client's, no password, no raw control character.
void TestLanMonitorPeer::commandsOfTheInstrumentOnly()
{
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    QTemporaryDir state;
    QVERIFY(state.isValid());
    TranscriptRecorder::Plan plan;
    plan.road = UpdateRoad::Lan;
    plan.path = state.filePath(QStringLiteral("t.txt"));
    TranscriptRecorder recorder(plan);
    QVERIFY(recorder.Open());

    std::mutex lock;
    QStringList lines;
    FileServerSource source(*server);
    source.FollowPeer(kInstrument);
    source.SetCommandSink([&](const QString &line) {
        std::lock_guard guard(lock);
        lines << line;
        recorder.PeerRequest(line);
    });
    auto seen = [&] {
        std::lock_guard guard(lock);
        return lines;
    };

    auto foreign = ClientFrom(QHostAddress::LocalHost, server->GetListeningPort());
    QVERIFY(foreign);
    QVERIFY(foreign->Command("SIZE gui.znc").startsWith("213 ")); // not the instrument's
    auto instrument = ClientFrom(kInstrument, server->GetListeningPort());
    QVERIFY(instrument);
    QVERIFY(instrument->Command("RETR gui\\x1b[2J.znc").startsWith('5')); // a backslash: no such file
    QCOMPARE(instrument->Command("RETR gui\x1b[2J.znc").left(3), QString("501")); // an escape character
    QStringList replies;
    QCOMPARE(instrument->FetchPassive("retr gui.znc", &replies), FtpFixture::Content("gui.znc"));
    QCOMPARE(foreign->Command("NOOP"), QString("200 OK"));
    QTRY_COMPARE(seen(), (QStringList{"USER vqx", "PASS ***", "RETR gui\\x1b[2J.znc", "RETR gui\x1b[2J.znc",
                                      "PASV", "RETR gui.znc"}));

    // Ended: nothing more arrives.
    source.SetCommandSink({});
    QCOMPARE(instrument->Command("NOOP"), QString("200 OK"));
    recorder.End(UpdateResult::Succeeded);
    QCOMPARE(seen().size(), 6);

    QFile file(plan.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY2(written.contains("PEER    PASS ***\n"), written.constData());
    QVERIFY(!written.contains("PASS vqx"));
    QVERIFY(written.contains("PEER    RETR gui\\\\x1b[2J.znc\n")); // the backslash the client sent
    QVERIFY(written.contains("PEER    RETR gui\\x1b[2J.znc\n"));     // the escape character, escaped
    QVERIFY(!written.contains('\x1b'));
    QVERIFY(written.contains("PEER    RETR gui.znc\n"));
    QVERIFY(!written.contains("NOOP"));
    QVERIFY(written.endsWith("RESULT  succeeded\n"));
}

// Several instruments on one server, a view pinned to each: "every client"
// still means its own instrument, and no view sees another's files or bytes.
void TestLanMonitorPeer::pinnedViewsShareOneServer()
{
    const QHostAddress second(QStringLiteral("127.0.0.3"));
    auto server = StartTestServer(m_fixture.Home());
    QVERIFY(server);
    FileServerSource first(*server);
    FileServerSource other(*server);
    first.Pin(kInstrument);
    other.Pin(second);
    // What the engine does at the start of a run, and after the update command.
    first.FollowAll();
    other.FollowPeer(QHostAddress(QStringLiteral("127.0.0.9")));
    other.FollowAll();
    QCOMPARE(first.FollowedPeer(), kInstrument);
    QCOMPARE(other.FollowedPeer(), second);

    QVERIFY(ForeignTraffic("five downloads", server->GetListeningPort()));
    auto one = ClientFrom(kInstrument, server->GetListeningPort());
    auto two = ClientFrom(second, server->GetListeningPort());
    QVERIFY(one && two);
    QStringList replies;
    QCOMPARE(one->FetchPassive("RETR newvers", &replies), FtpFixture::Content("newvers"));
    QCOMPARE(two->FetchPassive("RETR app_sw.bin", &replies), FtpFixture::Content("app_sw.bin"));
    QCOMPARE(two->FetchPassive("RETR gui.znc", &replies), FtpFixture::Content("gui.znc"));
    QTRY_COMPARE(first.GetFilesSent(), 1);
    QTRY_COMPARE(other.GetFilesSent(), 2);
    QCOMPARE(first.GetRequestedFile(), QString("newvers"));
    QCOMPARE(other.GetRequestedFile(), QString("gui.znc"));
    const int appAndGui = int(FtpFixture::Content("app_sw.bin").size() + FtpFixture::Content("gui.znc").size());
    QVERIFY(first.GetBytesSent() < appAndGui);
    QVERIFY(other.GetBytesSent() >= appAndGui);
    // One view's reset leaves the other's counters alone.
    first.ResetFilesSent();
    QCOMPARE(first.GetFilesSent(), 0);
    QCOMPARE(other.GetFilesSent(), 2);
}

QTEST_MAIN(TestLanMonitorPeer)
#include "tst_lanmonitorpeer.moc"
