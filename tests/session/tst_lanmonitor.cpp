#include <QtTest>

#include "LanMonitor.h"
#include "LanMonitorFakes.h"
#include "WorkerStop.h"

#include <atomic>
#include <map>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QString kGui = QStringLiteral("gui.znc");
const QString kApp = QStringLiteral("app_sw.bin");
const QString kNewVers = QStringLiteral("newvers");
const QString kDigi = QStringLiteral("fpga/digi_zf.hex");
const QString kFrac = QStringLiteral("fpga/frac_n.hex");
const QString kTimedOut = QStringLiteral("Connection timed out, aborting transfer");
const QString kInProgress = QStringLiteral("Update in progress...");

// Reply lengths as a server sends them, line end included.
constexpr int kGreeting = 13;      // "220 Welcome\r\n"
constexpr int kOpeningReply = 58;  // "150 Opening BINARY mode data connection for file transfer.\r\n"
constexpr int kCompleteReply = 24; // "226 Transfer complete.\r\n"
constexpr int kAbortReply = 30;

int SizeOf(const QString &name)
{
    static const std::map<QString, int> sizes = {
        {kGui, 5000}, {kApp, 8000}, {kNewVers, 40}, {kDigi, 3000}, {kFrac, 2000}};
    const auto it = sizes.find(name);
    return it == sizes.end() ? 0 : it->second;
}

LanMonitor::PackageSizes PackageSizes()
{
    LanMonitor::PackageSizes sizes;
    sizes.gui = SizeOf(kGui);
    sizes.app = SizeOf(kApp);
    sizes.newVers = SizeOf(kNewVers);
    sizes.digiZf = SizeOf(kDigi);
    sizes.fracN = SizeOf(kFrac);
    return sizes;
}

constexpr int kPackageTotal = 18040;

// What the instrument does to the server's counters, one step per monitor poll.
class Script
{
public:
    using Step = std::function<void(FakeLanSource &)>;

    Script &Greet()
    {
        m_steps.push_back([](FakeLanSource &s) { s.AddBytes(kGreeting); });
        return *this;
    }
    // RETR: the name is stored, the server pauses, then replies and sends the file.
    Script &Fetch(const QString &name, int chunk = 1000)
    {
        Request(name);
        const int size = SizeOf(name);
        for (int sent = 0; sent < size; sent += chunk) {
            const int n = std::min(chunk, size - sent);
            m_steps.push_back([n](FakeLanSource &s) { s.AddBytes(n); });
        }
        m_steps.push_back([](FakeLanSource &s) {
            s.CompleteDownload();
            s.AddBytes(kCompleteReply);
        });
        return *this;
    }
    // A download that the instrument breaks off: bytes flow, no completion.
    Script &Abort(const QString &name, int partial)
    {
        Request(name);
        m_steps.push_back([partial](FakeLanSource &s) { s.AddBytes(partial); });
        m_steps.push_back([](FakeLanSource &s) { s.AddBytes(kAbortReply); });
        return *this;
    }
    Script &FetchAll(const QStringList &names)
    {
        for (const QString &name : names)
            Fetch(name);
        return *this;
    }
    Script &Idle(int polls)
    {
        for (int i = 0; i < polls; ++i)
            m_steps.push_back([](FakeLanSource &) {});
        return *this;
    }

    const std::vector<Step> &Steps() const { return m_steps; }

private:
    void Request(const QString &name)
    {
        m_steps.push_back([name](FakeLanSource &s) { s.SetRequestedFile(name); });
        m_steps.push_back([](FakeLanSource &s) { s.AddBytes(kOpeningReply); });
    }

    std::vector<Step> m_steps;
};

// The display and the counters as they stood while the monitor slept.
struct Snapshot
{
    FakeView::State view;
    int files = 0;
    int bytes = 0;
    QString requested;
};

// Runs a monitor poll by poll: each sleep takes a snapshot and plays the next
// step of the script; when the script has run out the worker is stopped.
struct Harness
{
    FakeView view;
    FakeLanSource source;
    WorkerStop stop;
    LanMonitor::PackageCheck package{true, PackageSizes()};
    std::function<void()> onCheckPackage;
    LanMonitor monitor{view, source,
                       [this] {
                           if (onCheckPackage)
                               onCheckPackage();
                           return package;
                       },
                       [](const QString &name) { return SizeOf(name); }};
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<Snapshot> snapshots;

    LanMonitor::Outcome Run(const Script &script)
    {
        monitor.SetSleepFunction([this, &script](std::chrono::milliseconds duration) {
            sleeps.push_back(duration);
            snapshots.push_back({view.Current(), source.GetFilesSent(), source.GetBytesSent(), source.GetRequestedFile()});
            const size_t poll = sleeps.size() - 1;
            if (poll < script.Steps().size())
                script.Steps()[poll](source);
            else
                stop.Request();
            return !stop.Requested();
        });
        return monitor.Run(stop);
    }

    // The file labels shown, consecutive repeats folded.
    QStringList LabelSequence() const
    {
        QStringList labels;
        for (const QString &entry : view.Log()) {
            if (!entry.startsWith(QLatin1String("FileLabel:")))
                continue;
            const QString label = entry.mid(10);
            if (labels.isEmpty() || labels.last() != label)
                labels << label;
        }
        return labels;
    }
    // Downloads completed when the monitor declared success (the counter reset that precedes the box).
    int DownloadsAtSuccess() const
    {
        const QStringList log = source.Log();
        return log.isEmpty() ? -1 : log.filter(QStringLiteral("ResetFiles:")).last().mid(11).toInt();
    }
};

} // namespace

class TestLanMonitor : public QObject
{
    Q_OBJECT
private slots:
    void productionTiming()
    {
        const LanMonitor::Timing timing;
        QCOMPARE(timing.waitingPoll.count(), 10);
        QCOMPARE(timing.transferPoll.count(), 100);
        QCOMPARE(timing.stallPolls, 80);

        // A monitor built without timing polls at those periods.
        Harness h;
        Script script;
        script.Idle(3).Greet().Idle(3);
        h.Run(script);
        const std::vector<std::chrono::milliseconds> expected = {10ms, 10ms, 10ms, 10ms, 100ms, 100ms, 100ms};
        QCOMPARE(h.sleeps.size(), expected.size() + 1);
        for (size_t i = 0; i < expected.size(); ++i)
            QCOMPARE(h.sleeps[i].count(), expected[i].count());
    }

    void startResetsCountersAndName()
    {
        Harness h;
        h.source.Set(3, 500, QStringLiteral("stale.bin"));
        Script script;
        h.Run(script);
        QCOMPARE(h.snapshots.size(), size_t(1));
        QCOMPARE(h.snapshots[0].files, 0);
        QCOMPARE(h.snapshots[0].bytes, 0);
        QCOMPARE(h.snapshots[0].requested, QString());
        QCOMPARE(h.snapshots[0].view.fileLabel, QStringLiteral("File"));
        QCOMPARE(h.snapshots[0].view.totalRange, std::make_pair(0, kPackageTotal));
        QCOMPARE(h.monitor.FilesExpected(), 5);
        QCOMPARE(h.view.Count(QStringLiteral("Error:File not found!\nCan't start update")), 0);
    }

    void missingPackageFileIsReportedAndMonitorRunsOn()
    {
        Harness h;
        h.package.complete = false;
        h.package.sizes.fracN = 0;
        Script script;
        script.Greet().Idle(2);
        QCOMPARE(h.Run(script), LanMonitor::Outcome::Stopped);
        QCOMPARE(h.view.IndexOf(QStringLiteral("Error:File not found!\nCan't start update")), 0);
        QCOMPARE(h.view.Count(QStringLiteral("TotalRange:0-%1").arg(kPackageTotal)), 0);
        QCOMPARE(h.view.Current().info, kInProgress);
        QCOMPARE(h.view.Current().timeTotal, double(kPackageTotal - SizeOf(kFrac)));
    }

    void fiveFilesInOrder()
    {
        Harness h;
        Script script;
        script.Greet().FetchAll({kGui, kApp, kNewVers, kDigi, kFrac});
        QCOMPARE(h.Run(script), LanMonitor::Outcome::Succeeded);

        QCOMPARE(h.DownloadsAtSuccess(), 5);
        QCOMPARE(h.LabelSequence(), QStringList({"File", "", kGui, kApp, kNewVers, kDigi, kFrac}));
        const QStringList log = h.view.Log();
        QCOMPARE(log.mid(log.size() - 3), QStringList({"TimeReset", "ShowUpdateSuccess", "EndDialog"}));
        QCOMPARE(h.view.Count(QStringLiteral("ShowUpdateSuccess")), 1);
        QCOMPARE(h.view.Current().timeStarts, 1);
        QCOMPARE(h.view.Current().timeTotal, double(kPackageTotal));
        QCOMPARE(h.source.GetFilesSent(), 0);
        QCOMPARE(h.source.GetBytesSent(), 0);

        // The total bar follows the server's byte count; the file bar the
        // file being fetched, less the files finished before it, and neither
        // goes past full (the replies count as bytes too).
        const auto filePos = [](int bytes, int before, int size) { return std::min(size, std::max(0, bytes - before)); };
        int digiSnapshots = 0;
        for (const Snapshot &s : h.snapshots) {
            QCOMPARE(s.view.totalPos, std::min(s.bytes, kPackageTotal));
            if (s.files == 3 && s.view.fileLabel == kDigi) {
                ++digiSnapshots;
                QCOMPARE(s.view.fileRange, std::make_pair(0, SizeOf(kDigi)));
                QCOMPARE(s.view.filePos, filePos(s.bytes, 5000 + 8000 + 1000, SizeOf(kDigi)));
            }
            if (s.files == 4 && s.view.fileLabel == kFrac) {
                QCOMPARE(s.view.fileRange, std::make_pair(0, SizeOf(kFrac)));
                QCOMPARE(s.view.filePos, filePos(s.bytes, 5000 + 8000 + 1000 + 3000, SizeOf(kFrac)));
            }
            if (s.files == 1 && s.view.fileLabel == kApp)
                QCOMPARE(s.view.filePos, filePos(s.bytes, 5000, SizeOf(kApp)));
        }
        QVERIFY(digiSnapshots > 0);
        // The time estimate gets every byte that left the server after the greeting.
        QCOMPARE(h.view.Current().timeProgress, double(kPackageTotal + 5 * (kOpeningReply + kCompleteReply)));
    }

    void filesNeededForSuccess_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("expected"); // downloads that mean success, seen at the end

        QTest::newRow("four files, third not newvers") << QStringList{kGui, kApp, kDigi, kFrac} << true << 4;
        QTest::newRow("five files, third not newvers") << QStringList{kGui, kApp, kDigi, kFrac, kNewVers} << true << 4;
        QTest::newRow("four files, third newvers") << QStringList{kGui, kApp, kNewVers, kDigi} << false << 5;
        QTest::newRow("five files, third newvers") << QStringList{kGui, kApp, kNewVers, kDigi, kFrac} << true << 5;
    }
    void filesNeededForSuccess()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, succeeds);
        QFETCH(int, expected);

        Harness h;
        Script script;
        script.Greet().FetchAll(files).Idle(10);
        const LanMonitor::Outcome outcome = h.Run(script);
        QCOMPARE(outcome, succeeds ? LanMonitor::Outcome::Succeeded : LanMonitor::Outcome::Stopped);
        QCOMPARE(h.monitor.FilesExpected(), expected);
        if (succeeds) {
            QCOMPARE(h.DownloadsAtSuccess(), expected);
        } else {
            QCOMPARE(h.view.Count(QStringLiteral("ShowUpdateSuccess")), 0);
            QCOMPARE(h.view.Count(QStringLiteral("EndDialog")), 0);
        }
    }

    void newversThirdReadsFull()
    {
        Harness h;
        Script script;
        script.Greet().FetchAll({kGui, kApp, kNewVers, kDigi, kFrac});
        h.Run(script);
        int seen = 0;
        for (const Snapshot &s : h.snapshots) {
            if (s.files == 2 && s.view.fileLabel == kNewVers) {
                ++seen;
                QCOMPARE(s.view.fileRange, std::make_pair(0, 100));
                QCOMPARE(s.view.filePos, 100);
            }
        }
        QVERIFY(seen > 0);
    }

    void servedFileSize_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::newRow("newvers counts as 1000") << kNewVers << 1000;
        QTest::newRow("package file") << kDigi << 3000;
        QTest::newRow("unknown file") << QStringLiteral("other.bin") << 0;
        QTest::newRow("empty name") << QString() << 0;
    }
    void servedFileSize()
    {
        QFETCH(QString, name);
        QFETCH(int, size);
        Harness h;
        QCOMPARE(h.monitor.ServedFileSize(name), size);
    }

    void bytesIntoCurrentFile_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("into");
        QTest::newRow("first file") << 20000 << 0 << 20000;
        QTest::newRow("second file") << 20000 << 1 << 15000;
        QTest::newRow("third file") << 20000 << 2 << 7000;
        QTest::newRow("fourth file, newvers as 1000") << 20000 << 3 << 6000;
        QTest::newRow("fifth file") << 20000 << 4 << 3000;
        QTest::newRow("not below zero") << 100 << 2 << 0;
        QTest::newRow("k above range") << 20000 << 5 << 0;
        QTest::newRow("k below range") << 20000 << -1 << 0;
    }
    void bytesIntoCurrentFile()
    {
        QFETCH(int, bytes);
        QFETCH(int, k);
        QFETCH(int, into);
        Harness h;
        h.source.Set(0, bytes, QString());
        const LanMonitor::ServedNames names = {kGui, kApp, kNewVers, kDigi, QString()};
        QCOMPARE(h.monitor.BytesIntoCurrentFile(names, k), into);
    }

    void greetingAloneStartsTheUpdate()
    {
        Harness h;
        Script script;
        script.Idle(2).Greet().Idle(4);
        h.Run(script);
        const FakeView::State state = h.view.Current();
        QCOMPARE(state.info, kInProgress);
        QCOMPARE(state.fileLabel, QString()); // no file asked for yet
        QCOMPARE(state.totalPos, kGreeting);
        QCOMPARE(state.timeStarts, 1);
        QCOMPARE(state.timeTotal, double(kPackageTotal));
        QVERIFY(h.view.Count(QStringLiteral("LockControls")) >= 1);
        QCOMPARE(h.view.Count(QStringLiteral("Error:") + kTimedOut), 0);
        QCOMPARE(h.sleeps[2].count(), 10); // the poll in which the greeting went out
        QCOMPARE(h.sleeps[3].count(), 100); // the stall watch has begun
    }

    void noStallBeforeTheFirstByte()
    {
        Harness h;
        Script script;
        script.Idle(2000); // twenty seconds of polls at 10 ms, four stall periods at 100 ms
        h.Run(script);
        QCOMPARE(h.view.Count(QStringLiteral("Error:") + kTimedOut), 0);
        QCOMPARE(h.view.Count(QStringLiteral("LockControls")), 0);
        QCOMPARE(h.view.Current().timeStarts, 0);
        QCOMPARE(h.view.Current().fileLabel, QStringLiteral("File"));
        for (const auto &sleep : h.sleeps)
            QCOMPARE(sleep.count(), 10);
    }

    void stallAfterIdlePolls_data()
    {
        QTest::addColumn<int>("idlePolls");
        QTest::addColumn<bool>("stalls");
        QTest::newRow("79 idle polls") << 79 << false;
        QTest::newRow("80 idle polls") << 80 << true;
    }
    void stallAfterIdlePolls()
    {
        QFETCH(int, idlePolls);
        QFETCH(bool, stalls);
        Harness h;
        Script script;
        script.Greet().Fetch(kGui).Idle(idlePolls);
        QCOMPARE(h.Run(script), LanMonitor::Outcome::Stopped);
        const int error = h.view.IndexOf(QStringLiteral("Error:") + kTimedOut);
        QCOMPARE(error >= 0, stalls);
        if (!stalls)
            return;

        QCOMPARE(h.view.Count(QStringLiteral("Error:") + kTimedOut), 1);
        QCOMPARE(h.view.Log().at(error - 1), QStringLiteral("TimeReset"));
        QVERIFY(h.view.IndexOf(QStringLiteral("ResetUi"), error) > error);
        const FakeView::State state = h.view.Current();
        QCOMPARE(state.fileLabel, QStringLiteral("File"));
        QCOMPARE(state.totalLabel, QStringLiteral("Entire update"));
        QCOMPARE(state.fileRange, std::make_pair(0, 1));
        QCOMPARE(state.filePos, 0);
        QCOMPARE(state.totalRange, std::make_pair(0, kPackageTotal));
        QCOMPARE(state.totalPos, 0);
        QCOMPARE(h.source.GetFilesSent(), 0);
        QCOMPARE(h.source.GetBytesSent(), 0);
        QCOMPARE(h.source.GetRequestedFile(), QString());
        QCOMPARE(h.sleeps.back().count(), 10); // waiting again, with the production periods
    }

    void freshAttemptAfterStall()
    {
        Harness h;
        Script script;
        script.Greet().Fetch(kGui).Fetch(kApp).Idle(80).Idle(20);
        script.Greet().FetchAll({kGui, kApp, kNewVers, kDigi, kFrac});
        QCOMPARE(h.Run(script), LanMonitor::Outcome::Succeeded);
        QCOMPARE(h.DownloadsAtSuccess(), 5);
        QCOMPARE(h.view.Current().timeStarts, 2); // a fresh remaining-time estimate
        const int resetUi = h.view.IndexOf(QStringLiteral("ResetUi"));
        QVERIFY(resetUi > 0);
        QVERIFY(h.view.LastIndexOf(QStringLiteral("Info:") + kInProgress) > resetUi);
        QVERIFY(h.view.LastIndexOf(QStringLiteral("LockControls")) > resetUi);
        QCOMPARE(h.view.Count(QStringLiteral("Error:") + kTimedOut), 1);
    }

    void abortedDownloadDoesNotCount_data()
    {
        QTest::addColumn<bool>("retried");
        QTest::newRow("aborted, then fetched again") << true;
        QTest::newRow("aborted, never fetched again") << false;
    }
    void abortedDownloadDoesNotCount()
    {
        QFETCH(bool, retried);
        Harness h;
        Script script;
        script.Greet().FetchAll({kGui, kApp, kNewVers, kDigi}).Abort(kFrac, 700);
        if (retried)
            script.Fetch(kFrac);
        script.Idle(10);
        const LanMonitor::Outcome outcome = h.Run(script);
        QCOMPARE(outcome, retried ? LanMonitor::Outcome::Succeeded : LanMonitor::Outcome::Stopped);
        QCOMPARE(h.view.Count(QStringLiteral("ShowUpdateSuccess")), retried ? 1 : 0);
        if (retried)
            QCOMPARE(h.DownloadsAtSuccess(), 5);
    }

    // A stop request in a blocking box ends the run with no further call on the view or server.
    void stopInsideABox_data()
    {
        QTest::addColumn<QString>("box");
        QTest::newRow("missing package file") << QStringLiteral("Error:File not found!\nCan't start update");
        QTest::newRow("stall") << QStringLiteral("Error:") + kTimedOut;
        QTest::newRow("success") << QStringLiteral("ShowUpdateSuccess");
    }
    void stopInsideABox()
    {
        QFETCH(QString, box);
        Harness h;
        h.package.complete = !box.contains(QLatin1String("File not found"));
        int viewCalls = -1;
        int serverCalls = -1;
        const auto stopHere = [&] {
            h.stop.Request();
            viewCalls = int(h.view.Log().size());
            serverCalls = int(h.source.Log().size());
        };
        h.view.onShowError = [&](const QString &) { stopHere(); };
        h.view.onShowSuccess = stopHere;
        Script script;
        if (box.contains(kTimedOut))
            script.Greet().Idle(80);
        else
            script.Greet().FetchAll({kGui, kApp, kNewVers, kDigi, kFrac});
        QCOMPARE(h.Run(script), LanMonitor::Outcome::Stopped);
        QCOMPARE(h.view.Log().last(), box);
        QCOMPARE(int(h.view.Log().size()), viewCalls);
        QCOMPARE(int(h.source.Log().size()), serverCalls);
    }

    void stopDuringPackageCheckTouchesNothing()
    {
        Harness h;
        h.package.complete = false;
        h.onCheckPackage = [&h] { h.stop.Request(); };
        QCOMPARE(h.Run(Script()), LanMonitor::Outcome::Stopped);
        QVERIFY(h.view.Log().isEmpty());
        QCOMPARE(h.source.Log(), QStringList{QStringLiteral("ClearName")});
    }

    // The real sleep: a stop request wakes the worker at once, wherever it waits.
    void stopWakesASleepingWorker_data()
    {
        QTest::addColumn<bool>("transferring");
        QTest::newRow("waiting for the first byte") << false;
        QTest::newRow("transfer poll") << true;
    }
    void stopWakesASleepingWorker()
    {
        QFETCH(bool, transferring);
        FakeView view;
        FakeLanSource source;
        WorkerStop stop;
        LanMonitor::Timing timing;
        (transferring ? timing.transferPoll : timing.waitingPoll) = 60s;
        (transferring ? timing.waitingPoll : timing.transferPoll) = 1ms;
        LanMonitor monitor(view, source, [] { return LanMonitor::PackageCheck{true, PackageSizes()}; },
                           [](const QString &name) { return SizeOf(name); }, timing);

        std::atomic<bool> done = false;
        LanMonitor::Outcome outcome = LanMonitor::Outcome::Succeeded;
        std::thread worker([&] {
            outcome = monitor.Run(stop);
            done = true;
        });

        QString lastBeforeSleep = QStringLiteral("TotalPos:0");
        if (transferring) {
            QTRY_VERIFY(source.Log().contains(QStringLiteral("ResetBytes:0")));
            source.AddBytes(kGreeting);
            lastBeforeSleep = QStringLiteral("TotalPos:%1").arg(kGreeting);
        }
        QTRY_VERIFY(view.Count(lastBeforeSleep) > 0);
        const int calls = int(view.Log().size());

        QElapsedTimer timer;
        timer.start();
        stop.Request();
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 2000);
        QVERIFY(timer.elapsed() < 2000);
        worker.join();
        QCOMPARE(outcome, LanMonitor::Outcome::Stopped);
        QCOMPARE(int(view.Log().size()), calls);
    }
};

QTEST_GUILESS_MAIN(TestLanMonitor)
#include "tst_lanmonitor.moc"
