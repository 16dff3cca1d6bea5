/*
 * Runs a LanMonitor against a fake server and a recording display, and checks what it shows, asks
 * and resets. A Script holds one change to the server per monitor poll; the Harness replaces the
 * monitor's sleep with a function that takes a snapshot, plays the next step and requests a stop
 * when none is left. Thus most tests run on one thread with no real waiting, and a run ends by
 * success or when its script is used up. The last test uses the real sleep and a worker thread
 * instead.
 */
#include <QtTest>

#include "session/LanMonitor.h"
#include "tests/session/LanMonitorFakes.h"
#include "tests/support/RecordingReporter.h"
#include "common/WorkerStop.h"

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
const QString kFileNotFound = QStringLiteral("File not found!\nCan't start update");
// The trailing spaces belong to the text the tests compare.
const QString kSuccess = QStringLiteral("Update successful       ");

// Reply lengths as a server sends them, line end included.
constexpr int kGreeting = 13;      // "220 Welcome\r\n"
constexpr int kOpeningReply = 58;  // "150 Opening BINARY mode data connection for file transfer.\r\n"
constexpr int kCompleteReply = 24; // "226 Transfer complete.\r\n"
constexpr int kAbortReply = 30;

// The lookup is exact, so another spelling such as "GUI.ZNC" gives 0, as any unknown name does.
int SizeOf(const QString &name)
{
    static const std::map<QString, int> sizes = {
        {kGui, 5000}, {kApp, 8000}, {kNewVers, 40}, {kDigi, 3000}, {kFrac, 2000}};
    const auto it = sizes.find(name);
    return it == sizes.end() ? 0 : it->second;
}

Release::Sizes PackageSizes()
{
    Release::Sizes sizes;
    sizes.gui = SizeOf(kGui);
    sizes.app = SizeOf(kApp);
    sizes.newVers = SizeOf(kNewVers);
    sizes.digiZf = SizeOf(kDigi);
    sizes.fracN = SizeOf(kFrac);
    return sizes;
}

// 5000 + 8000 + 40 + 3000 + 2000. The newvers file counts here with its real 40 bytes, not with
// the 1000 that ServedFileSize gives for it.
constexpr int kPackageTotal = 18040;

// What the instrument does to the server's counters, one step per monitor poll.
class Script
{
public:
    using Step = std::function<void(FakeLanSource &)>;

    // The instrument connects (the greeting counts as bytes) and logs in.
    Script &Greet()
    {
        // Bytes and login come in one step, so the monitor sees both in the same poll.
        m_steps.push_back([](FakeLanSource &s) {
            s.AddBytes(kGreeting);
            s.LogIn();
        });
        return *this;
    }
    // RETR: the name is stored, the server pauses, then replies and sends the file.
    Script &Fetch(const QString &name, int chunk = 1000)
    {
        // Adds two steps of its own, so fetching gui.znc takes eight polls: two for the request,
        // five chunks of 1000 bytes and one for the completion.
        Request(name);
        const int size = SizeOf(name);
        for (int sent = 0; sent < size; sent += chunk) {
            // The last chunk is cut to what remains; the 40 bytes of newvers go out as one step of
            // 40.
            const int n = std::min(chunk, size - sent);
            m_steps.push_back([n](FakeLanSource &s) { s.AddBytes(n); });
        }
        m_steps.push_back([name, size](FakeLanSource &s) {
            s.CompleteDownload(name, size);
            s.AddBytes(kCompleteReply);
        });
        return *this;
    }
    // A whole download within one poll: the counters jump, the events tell each step.
    Script &FetchAtOnce(const QStringList &names)
    {
        // A single step for the whole list, so no poll falls between two files and the monitor
        // sees only the final counters. For gui.znc alone they rise by 58 + 5000 + 24 = 5082
        // bytes.
        m_steps.push_back([names](FakeLanSource &s) {
            for (const QString &name : names) {
                s.Request(name);
                s.AddBytes(kOpeningReply + SizeOf(name) + kCompleteReply);
                s.CompleteDownload(name, SizeOf(name));
            }
        });
        return *this;
    }
    // A download that the instrument breaks off: bytes flow, no completion.
    Script &Abort(const QString &name, int partial)
    {
        Request(name);
        m_steps.push_back([partial](FakeLanSource &s) { s.AddBytes(partial); });
        // Ends in FailDownload where Fetch ends in CompleteDownload, although bytes were counted
        // for the part that was sent.
        m_steps.push_back([name](FakeLanSource &s) {
            s.AddBytes(kAbortReply);
            s.FailDownload(name);
        });
        return *this;
    }
    Script &FetchAll(const QStringList &names)
    {
        for (const QString &name : names)
            Fetch(name);
        return *this;
    }
    // Steps that change nothing; each one still uses up a poll, which is what the stall count is
    // made of.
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
        // The name and the opening reply are separate steps, so one poll sees the file asked for
        // while the byte count has not moved yet.
        m_steps.push_back([name](FakeLanSource &s) { s.Request(name); });
        m_steps.push_back([](FakeLanSource &s) { s.AddBytes(kOpeningReply); });
    }

    std::vector<Step> m_steps;
};

// The display and the counters as they stood while the monitor slept.
struct Snapshot
{
    // Taken before the step of that sleep is played, so the view and the counters belong to the
    // same poll and can be compared with each other.
    RecordingFace::State view;
    int files = 0;
    int bytes = 0;
    QString requested;
};

// Runs a monitor poll by poll: each sleep takes a snapshot and plays the next
// step of the script; when the script has run out the worker is stopped.
struct Harness
{
    // The order of these members matters: face refers into reporter, and the monitor is built from
    // the reporter and the source, so both have to exist before it.
    RecordingReporter reporter;
    RecordingFace &face = reporter.face;
    FakeLanSource source;
    WorkerStop stop;
    LanMonitor::PackageCheck package{true, PackageSizes()};
    std::function<void()> onCheckPackage;
    LanMonitor monitor{reporter.report, source,
                       [this] {
                           // The hook and the package are read when the monitor asks, so a test
                           // can still change them after the harness is built.
                           if (onCheckPackage)
                               onCheckPackage();
                           return package;
                       },
                       [](const QString &name) { return SizeOf(name); }};
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<Snapshot> snapshots;

    LanMonitor::Outcome Run(const Script &script)
    {
        // The script is captured by reference and has to outlive the run.
        monitor.SetSleepFunction([this, &script](std::chrono::milliseconds duration) {
            sleeps.push_back(duration);
            snapshots.push_back({face.Current(), source.GetFilesSent(), source.GetBytesSent(), source.GetRequestedFile()});
            // Index of the current sleep, counted from 0. A script of n steps that is played to
            // its end therefore gives n + 1 sleeps, the last of which requests the stop.
            const size_t poll = sleeps.size() - 1;
            if (poll < script.Steps().size())
                script.Steps()[poll](source);
            else
                stop.Request();
            return !stop.Requested();
        });
        return monitor.Run(stop);
    }

    // Downloads completed when the monitor declared success (the counter reset that precedes the box).
    int DownloadsAtSuccess() const
    {
        const QStringList log = source.Log();
        // Takes the number from the last "ResetFiles:" entry, whose prefix is 11 characters long:
        // "ResetFiles:5" gives 5. An empty log gives -1. Only meaningful after a run that
        // succeeded, since other resets leave such entries too.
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
        // With the transfer poll of 100 ms, 80 polls make a stall period of 8 seconds.
        QCOMPARE(timing.stallPolls, 80);

        // A monitor built without timing polls at those periods.
        Harness h;
        Script script;
        script.Idle(3).Greet().Idle(3);
        h.Run(script);
        // The fourth sleep is the one in which the greeting goes out, so it was still chosen with
        // the waiting period; the monitor switches to 100 ms at the poll after it.
        const std::vector<std::chrono::milliseconds> expected = {10ms, 10ms, 10ms, 10ms, 100ms, 100ms, 100ms};
        // Seven steps and the final sleep that stops the run.
        QCOMPARE(h.sleeps.size(), expected.size() + 1);
        for (size_t i = 0; i < expected.size(); ++i)
            QCOMPARE(h.sleeps[i].count(), expected[i].count());
    }

    void startResetsCountersAndName()
    {
        Harness h;
        // Leftovers from an earlier update: counters, a name and a queued event. None of them may
        // reach the display of the new run.
        h.source.Set(3, 500, QStringLiteral("stale.bin"));
        h.source.Request(QStringLiteral("stale.bin")); // another update's event
        Script script;
        // The empty script stops the run in its first sleep, so the single snapshot shows the
        // state just after the start.
        h.Run(script);
        QCOMPARE(h.snapshots.size(), size_t(1));
        QCOMPARE(h.snapshots[0].files, 0);
        QCOMPARE(h.snapshots[0].bytes, 0);
        QCOMPARE(h.snapshots[0].requested, QString());
        QCOMPARE(h.snapshots[0].view.fileLabel, QString()); // no file asked for in this run
        QCOMPARE(h.snapshots[0].view.totalUpper, kPackageTotal);
        QVERIFY(h.face.FileEvents().isEmpty());
        QVERIFY(h.face.Questions().isEmpty());
    }

    void missingPackageFileIsReportedAndMonitorRunsOn()
    {
        Harness h;
        h.package.complete = false;
        // The missing file also drops out of the total: 18040 - 2000 = 16040 is what TransferBegun
        // has to report below.
        h.package.sizes.fracN = 0;
        Script script;
        script.Greet().Idle(2);
        QCOMPARE(h.Run(script), LanMonitor::Outcome::Stopped);
        QCOMPARE(h.face.Calls().first(), QStringLiteral("Asked Error ") + kFileNotFound);
        QCOMPARE(h.face.QuestionTexts(), QStringList{kFileNotFound});
        QCOMPARE(h.face.Current().info, kInProgress);
        QCOMPARE(h.face.Matching("TransferBegun"), QStringList{QStringLiteral("TransferBegun %1").arg(kPackageTotal - SizeOf(kFrac))});
    }

    void fiveFilesInOrder()
    {
        Harness h;
        Script script;
        script.Greet().FetchAll({kGui, kApp, kNewVers, kDigi, kFrac});
        QCOMPARE(h.Run(script), LanMonitor::Outcome::Succeeded);

        QCOMPARE(h.DownloadsAtSuccess(), 5);
        QStringList expected;
        for (const QString &name : {kGui, kApp, kNewVers, kDigi, kFrac})
            expected << QStringLiteral("FileStarted %1 %2").arg(name).arg(SizeOf(name))
                     << QStringLiteral("FileDone %1 %2").arg(name).arg(SizeOf(name));
        QCOMPARE(h.face.FileEvents(), expected);
        QCOMPARE(h.face.Calls().last(), QStringLiteral("Asked Success ") + kSuccess);
        QCOMPARE(h.face.QuestionsOf(UpdateQuestion::Success), 1);
        QCOMPARE(h.face.Matching("TransferBegun"), QStringList{QStringLiteral("TransferBegun %1").arg(kPackageTotal)});
        const RecordingFace::Question success = h.face.Questions().last();
        // By the byte count alone the bar would stand lower: the script has added 18463 bytes, and
        // 18463 - 17000 = 1463. A finished file has to read full all the same.
        QCOMPARE(success.filePos, SizeOf(kFrac));
        QCOMPARE(success.totalPos, kPackageTotal);
        QCOMPARE(success.totalUpper, kPackageTotal);
        // The counters are cleared when success is declared, so the next update does not start
        // from this one's figures.
        QCOMPARE(h.source.GetFilesSent(), 0);
        QCOMPARE(h.source.GetBytesSent(), 0);

        // The total bar follows the server's byte count; the file bar the
        // file being fetched, less the files finished before it, and neither
        // goes past full (the replies count as bytes too).
        const auto filePos = [](int bytes, int before, int size) { return std::min(size, std::max(0, bytes - before)); };
        int digiSnapshots = 0;
        for (const Snapshot &s : h.snapshots) {
            // The replies push the byte count past the package: 13 + 18040 + 5 * 82 = 18463, which
            // the bar has to cap at 18040.
            QCOMPARE(s.view.totalPos, std::min(s.bytes, kPackageTotal));
            // Both conditions are needed: just after newvers is complete the count is already 3,
            // while the label still names newvers until digi is asked for.
            if (s.files == 3 && s.view.fileLabel == kDigi) {
                ++digiSnapshots;
                QCOMPARE(s.view.fileUpper, SizeOf(kDigi));
                QCOMPARE(s.view.filePos, filePos(s.bytes, 5000 + 8000 + 1000, SizeOf(kDigi)));
            }
            if (s.files == 4 && s.view.fileLabel == kFrac) {
                QCOMPARE(s.view.fileUpper, SizeOf(kFrac));
                QCOMPARE(s.view.filePos, filePos(s.bytes, 5000 + 8000 + 1000 + 3000, SizeOf(kFrac)));
            }
            if (s.files == 1 && s.view.fileLabel == kApp)
                QCOMPARE(s.view.filePos, filePos(s.bytes, 5000, SizeOf(kApp)));
        }
        // Guards the loop above, which would pass without checking anything if no snapshot
        // matched.
        QVERIFY(digiSnapshots > 0);
    }

    // The instrument fetches the whole package between two polls: the
    // counters jump, and still every file is told once, from the server's events.
    void wholePackageBetweenTwoPolls()
    {
        Harness h;
        Script script;
        // The five files add 18450 bytes in one step, so the order and the sizes can come only
        // from the queued events.
        script.Greet().FetchAtOnce({kGui, kApp, kNewVers, kDigi, kFrac});
        QCOMPARE(h.Run(script), LanMonitor::Outcome::Succeeded);
        QStringList expected;
        for (const QString &name : {kGui, kApp, kNewVers, kDigi, kFrac})
            expected << QStringLiteral("FileStarted %1 %2").arg(name).arg(SizeOf(name))
                     << QStringLiteral("FileDone %1 %2").arg(name).arg(SizeOf(name));
        QCOMPARE(h.face.FileEvents(), expected);
        QCOMPARE(h.face.QuestionsOf(UpdateQuestion::Success), 1);
    }

    void filesNeededForSuccess_data()
    {
        QTest::addColumn<QStringList>("files"); // "LOGIN": the instrument logs in again
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("downloads"); // the server's count when success is declared

        // The third file decides how many are needed: newvers in that place asks for five
        // downloads, any other file for four.
        QTest::newRow("four files, third not newvers") << QStringList{kGui, kApp, kDigi, kFrac} << true << 4;
        // Success is declared at the fourth file, so the newvers at the end of this list is never
        // fetched.
        QTest::newRow("five files, third not newvers") << QStringList{kGui, kApp, kDigi, kFrac, kNewVers} << true << 4;
        QTest::newRow("four files, third newvers") << QStringList{kGui, kApp, kNewVers, kDigi} << false << 0;
        QTest::newRow("five files, third newvers") << QStringList{kGui, kApp, kNewVers, kDigi, kFrac} << true << 5;
        // SizeOf knows only frac_n.hex's folder form and none of these spellings, so no data
        // chunks are sent. The success has to come from the names alone.
        QTest::newRow("five files, folder and case as the client spells them")
            << QStringList{"GUI.ZNC", "App_SW.bin", "NewVers", "FPGA/Digi_ZF.hex", "frac_n.hex"} << true << 5;
        // The second login ends the first attempt with its three files, and the two that follow
        // are too few on their own.
        QTest::newRow("five files across two logins")
            << QStringList{kGui, kApp, kNewVers, "LOGIN", kDigi, kFrac} << false << 0;
        // Asking for gui.znc again drops the four files fetched so far, leaving gui.znc and
        // frac_n.hex in the new attempt.
        QTest::newRow("a file of this attempt asked again starts over")
            << QStringList{kGui, kApp, kNewVers, kDigi, kGui, kFrac} << false << 0;
        QTest::newRow("a login before the first file is the same attempt")
            << QStringList{"LOGIN", kGui, kApp, kNewVers, kDigi, kFrac} << true << 5;
        // The two files before the login are no longer counted, hence 5 and not 7.
        QTest::newRow("all five again after a new login")
            << QStringList{kGui, kApp, "LOGIN", kGui, kApp, kNewVers, kDigi, kFrac} << true << 5;
    }
    void filesNeededForSuccess()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, succeeds);
        QFETCH(int, downloads);

        Harness h;
        Script script;
        script.Greet();
        for (const QString &file : files) {
            if (file == "LOGIN")
                script.Greet();
            else
                script.Fetch(file);
        }
        // Ten more polls give a wrongly late success time to appear, yet stay far below the 80
        // that would open the stall box.
        script.Idle(10);
        const LanMonitor::Outcome outcome = h.Run(script);
        QCOMPARE(outcome, succeeds ? LanMonitor::Outcome::Succeeded : LanMonitor::Outcome::Stopped);
        if (succeeds) {
            // The server's count when success was declared (after a fresh attempt: of this attempt).
            QCOMPARE(h.DownloadsAtSuccess(), downloads);
            QCOMPARE(h.face.QuestionsOf(UpdateQuestion::Success), 1);
        } else {
            QCOMPARE(h.face.QuestionsOf(UpdateQuestion::Success), 0);
        }
        // A fresh attempt is told as such.
        const bool startsOver = h.face.Has("FreshAttempt");
        // lastIndexOf gives -1 without a login and 0 for one before the first file. Only a login
        // after some file, or gui.znc asked for twice, starts a fresh attempt.
        QCOMPARE(startsOver, files.lastIndexOf("LOGIN") > 0 || files.count(kGui) > 1);
    }

    // The instrument starts over: the bars and the server's counters restart,
    // and the attempt's files are told again as it fetches them.
    void freshAttemptRestartsTheBars()
    {
        Harness h;
        Script script;
        script.Greet().FetchAll({kGui, kApp}).Greet().FetchAll({kGui, kApp, kNewVers, kDigi, kFrac});
        QCOMPARE(h.Run(script), LanMonitor::Outcome::Succeeded);
        const QStringList calls = h.face.Calls();
        // A missing entry gives -1, so the check below also proves that the fresh attempt was
        // reported at all.
        const int fresh = int(calls.indexOf("FreshAttempt"));
        QVERIFY(fresh > 0);
        QCOMPARE(h.face.Matching("FreshAttempt").size(), 1);
        // Counted from the fresh attempt on, so the two files of the first attempt are left out.
        QCOMPARE(calls.mid(fresh).filter(QRegularExpression("^FileStarted ")).size(), 5);
        QCOMPARE(calls.mid(fresh).filter(QRegularExpression("^FileDone ")).size(), 5);
        // Right after the fresh attempt, before its first file, both bars read empty.
        const int nextFile = h.face.IndexOf("FileStarted ", fresh);
        QVERIFY(calls.mid(fresh, nextFile - fresh).contains(QStringLiteral("Progress  0/1 0/%1").arg(kPackageTotal)));
        QVERIFY(h.source.Log().filter("ResetFiles:2").size() == 1); // the counters restarted at the fresh attempt
        QCOMPARE(h.DownloadsAtSuccess(), 5);
    }

    void newversThirdReadsFull()
    {
        Harness h;
        Script script;
        script.Greet().FetchAll({kGui, kApp, kNewVers, kDigi, kFrac});
        h.Run(script);
        int seen = 0;
        for (const Snapshot &s : h.snapshots) {
            // Two files done and newvers being fetched. Its bar is expected at 100 of 100 from the
            // start instead of following the bytes.
            if (s.files == 2 && s.view.fileLabel == kNewVers) {
                ++seen;
                QCOMPARE(s.view.fileUpper, 100);
                QCOMPARE(s.view.filePos, 100);
            }
        }
        QVERIFY(seen > 0);
    }

    void servedFileSize_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        // SizeOf gives 40 for this file, so the 1000 comes from the monitor and not from the
        // lookup handed to it.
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
        // k files come before the current one, and their served sizes are taken off the byte
        // count: 20000 - 5000 = 15000 for k = 1, then 7000, then 6000 because newvers takes off
        // 1000, then 3000.
        QTest::newRow("first file") << 20000 << 0 << 20000;
        QTest::newRow("second file") << 20000 << 1 << 15000;
        QTest::newRow("third file") << 20000 << 2 << 7000;
        QTest::newRow("fourth file, newvers as 1000") << 20000 << 3 << 6000;
        QTest::newRow("fifth file") << 20000 << 4 << 3000;
        // 100 - 13000 would be negative and is held at 0.
        QTest::newRow("not below zero") << 100 << 2 << 0;
        // Valid values of k are 0 to 4, one for each of the five names; outside them the result is
        // 0.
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
        // The last name may be empty, because even k = 4 takes off only the four names before it.
        const LanMonitor::ServedNames names = {kGui, kApp, kNewVers, kDigi, QString()};
        QCOMPARE(h.monitor.BytesIntoCurrentFile(names, k), into);
    }

    void greetingAloneStartsTheUpdate()
    {
        Harness h;
        Script script;
        script.Idle(2).Greet().Idle(4);
        h.Run(script);
        const RecordingFace::State state = h.face.Current();
        QCOMPARE(state.info, kInProgress);
        QCOMPARE(state.fileLabel, QString()); // no file asked for yet
        QCOMPARE(state.totalPos, kGreeting);
        QVERIFY(state.locked);
        QCOMPARE(h.face.Matching("TransferBegun"), QStringList{QStringLiteral("TransferBegun %1").arg(kPackageTotal)});
        QCOMPARE(h.face.QuestionsOf(UpdateQuestion::Stall), 0);
        QCOMPARE(h.sleeps[2].count(), 10); // the poll in which the greeting went out
        QCOMPARE(h.sleeps[3].count(), 100); // the stall watch has begun
    }

    void noStallBeforeTheFirstByte()
    {
        Harness h;
        Script script;
        // The sleep is replaced by the harness, so these polls take no real time.
        script.Idle(2000); // twenty seconds of polls at 10 ms, four stall periods at 100 ms
        h.Run(script);
        QCOMPARE(h.face.QuestionsOf(UpdateQuestion::Stall), 0);
        QVERIFY(h.face.Matching("TransferBegun").isEmpty());
        QVERIFY(!h.face.Current().locked);
        QCOMPARE(h.face.Current().fileLabel, QString());
        // A single sleep of 100 ms would mean that the monitor had begun its stall watch without a
        // byte being sent.
        for (const auto &sleep : h.sleeps)
            QCOMPARE(sleep.count(), 10);
    }

    void stallAfterIdlePolls_data()
    {
        QTest::addColumn<int>("idlePolls");
        QTest::addColumn<bool>("stalls");
        // The two rows sit on either side of the limit of 80 polls without a change in the byte
        // count.
        QTest::newRow("79 idle polls") << 79 << false;
        QTest::newRow("80 idle polls") << 80 << true;
    }
    void stallAfterIdlePolls()
    {
        QFETCH(int, idlePolls);
        QFETCH(bool, stalls);
        Harness h;
        // The counters as they stand when the box opens.
        QStringList atBox;
        // Runs while the box is open, which is the only moment that tells a reset before the box
        // from one after it.
        h.face.OnAsked([&h, &atBox](const UpdateQuestion &) {
            atBox << QStringLiteral("%1 %2 %3").arg(h.source.GetFilesSent()).arg(h.source.GetBytesSent()).arg(h.source.GetRequestedFile());
        });
        Script script;
        // The completion reply is the last change of the byte count, so the idle polls are counted
        // from there and not from the greeting.
        script.Greet().Fetch(kGui).Idle(idlePolls);
        QCOMPARE(h.Run(script), LanMonitor::Outcome::Stopped);
        QCOMPARE(h.face.QuestionsOf(UpdateQuestion::Stall), stalls ? 1 : 0);
        if (!stalls)
            return;

        const QStringList calls = h.face.Calls();
        const int asked = int(calls.indexOf(QStringLiteral("Asked Stall ") + kTimedOut));
        QVERIFY(asked > 0);
        // The display has to be told of the stall before the question, since the box blocks the
        // worker until it is answered.
        QCOMPARE(calls.at(asked - 1), QStringLiteral("Stalled"));
        // The attempt's counters were cleared when the stall was declared, before the box.
        QCOMPARE(atBox, QStringList{"0 0 "});
        const RecordingFace::State state = h.face.Current();
        QCOMPARE(state.fileUpper, 1);
        QCOMPARE(state.filePos, 0);
        QCOMPARE(state.totalUpper, kPackageTotal);
        QCOMPARE(state.totalPos, 0);
        QCOMPARE(state.timeLeft, QString());
        QCOMPARE(h.source.GetFilesSent(), 0);
        QCOMPARE(h.source.GetBytesSent(), 0);
        QCOMPARE(h.source.GetRequestedFile(), QString());
        // This is the sleep in which the harness stops the run, the first one after the box was
        // closed.
        QCOMPARE(h.sleeps.back().count(), 10); // waiting again, with the production periods
    }

    void freshAttemptAfterStall()
    {
        Harness h;
        Script script;
        // The first 80 idle polls bring on the stall, and the other 20 are spent waiting for a
        // first byte, which must not raise a second box.
        script.Greet().Fetch(kGui).Fetch(kApp).Idle(80).Idle(20);
        script.Greet().FetchAll({kGui, kApp, kNewVers, kDigi, kFrac});
        QCOMPARE(h.Run(script), LanMonitor::Outcome::Succeeded);
        // The two files fetched before the stall do not count towards this attempt.
        QCOMPARE(h.DownloadsAtSuccess(), 5);
        QCOMPARE(h.face.Matching("TransferBegun").size(), 2); // a fresh remaining-time estimate
        const QStringList calls = h.face.Calls();
        const int stalled = int(calls.indexOf(QStringLiteral("Stalled")));
        QVERIFY(stalled > 0);
        QVERIFY(calls.lastIndexOf(QStringLiteral("Status ") + kInProgress) > stalled);
        QVERIFY(h.face.LastIndexOf("TransferBegun ") > stalled);
        QCOMPARE(h.face.QuestionsOf(UpdateQuestion::Stall), 1);
        // The stalled attempt is gone: the login after it is no fresh attempt of its own.
        QVERIFY(!h.face.Has("FreshAttempt"));
    }

    // The instrument starts over while the stall box is open and fetches
    // every file: after OK the update succeeds.
    void restartWhileTheStallBoxIsOpen()
    {
        Harness h;
        Script wait;
        // The script ends at the stall, so the next sleep would stop the run. Success therefore
        // depends on the events that are queued up behind the box.
        wait.Greet().Fetch(kGui).Idle(80);
        bool played = false;
        h.face.OnAsked([&h, &played](const UpdateQuestion &question) {
            // The handler is called for the success box too, and must not play the new attempt a
            // second time.
            if (question.kind != UpdateQuestion::Stall || played)
                return;
            played = true;
            // Behind the box, the instrument's whole new attempt.
            Script again;
            again.Greet().FetchAll({kGui, kApp, kNewVers, kDigi, kFrac});
            // Played directly on the source, without a poll between the steps, because the monitor
            // is held up in the box. A reset of the counters or events after the box would lose
            // this attempt.
            for (const Script::Step &step : again.Steps())
                step(h.source);
        });
        QCOMPARE(h.Run(wait), LanMonitor::Outcome::Succeeded);
        QVERIFY(played);
        QCOMPARE(h.face.QuestionsOf(UpdateQuestion::Stall), 1);
        QCOMPARE(h.face.QuestionsOf(UpdateQuestion::Success), 1);
        const QStringList calls = h.face.Calls();
        // The file finished before the stall is left out by counting from "Stalled" on.
        QCOMPARE(calls.mid(int(calls.indexOf(QStringLiteral("Stalled")))).filter(QRegularExpression("^FileDone ")).size(), 5);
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
        // 700 of the 2000 bytes are sent before the download fails, so four files are complete.
        // With newvers in third place that is one too few.
        script.Greet().FetchAll({kGui, kApp, kNewVers, kDigi}).Abort(kFrac, 700);
        if (retried)
            script.Fetch(kFrac);
        // Far fewer than 80 polls, so the run without a retry ends by the script's stop and not in
        // a stall box.
        script.Idle(10);
        const LanMonitor::Outcome outcome = h.Run(script);
        QCOMPARE(outcome, retried ? LanMonitor::Outcome::Succeeded : LanMonitor::Outcome::Stopped);
        QCOMPARE(h.face.QuestionsOf(UpdateQuestion::Success), retried ? 1 : 0);
        QCOMPARE(h.face.Matching("FileDone " + kFrac).size(), retried ? 1 : 0);
        QVERIFY(!h.face.Has("FreshAttempt")); // a file broken off may be asked again
        if (retried)
            QCOMPARE(h.DownloadsAtSuccess(), 5);
    }

    // A stop request in a blocking box ends the run with no further event or server call.
    void stopInsideABox_data()
    {
        QTest::addColumn<QString>("box");
        QTest::newRow("missing package file") << QStringLiteral("Asked Error ") + kFileNotFound;
        QTest::newRow("stall") << QStringLiteral("Asked Stall ") + kTimedOut;
        QTest::newRow("success") << QStringLiteral("Asked Success ") + kSuccess;
    }
    void stopInsideABox()
    {
        QFETCH(QString, box);
        Harness h;
        // Only the first row needs the error box; in the other two it would open first and stop
        // the run too early.
        h.package.complete = !box.contains(QLatin1String("File not found"));
        int faceCalls = -1;
        int serverCalls = -1;
        h.face.OnAsked([&](const UpdateQuestion &) {
            // The sizes are taken inside the box, after the question itself was recorded. Anything
            // the monitor does once the box returns makes the logs longer and fails the
            // comparisons below.
            h.stop.Request();
            faceCalls = int(h.face.Calls().size());
            serverCalls = int(h.source.Log().size());
        });
        Script script;
        if (box.contains(kTimedOut))
            script.Greet().Idle(80);
        else
            script.Greet().FetchAll({kGui, kApp, kNewVers, kDigi, kFrac});
        // The stop wins even in the success box, when all files have been fetched.
        QCOMPARE(h.Run(script), LanMonitor::Outcome::Stopped);
        QCOMPARE(h.face.Calls().last(), box);
        QCOMPARE(int(h.face.Calls().size()), faceCalls);
        QCOMPARE(int(h.source.Log().size()), serverCalls);
    }

    void stopDuringPackageCheckTouchesNothing()
    {
        Harness h;
        h.package.complete = false;
        // The stop arrives while the package is being checked, before the monitor has its answer.
        h.onCheckPackage = [&h] { h.stop.Request(); };
        QCOMPARE(h.Run(Script()), LanMonitor::Outcome::Stopped);
        QVERIFY(h.face.Calls().isEmpty());
        // The stored name is cleared before the package check. The counters are reset only after
        // it, so a stop during the check leaves them alone.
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
        RecordingReporter reporter;
        FakeLanSource source;
        WorkerStop stop;
        // The period under test is set to 60 s and the other to 1 ms. The worker reaches the long
        // sleep quickly, and if the stop did not wake it, the limit of 2 seconds below would be
        // missed by far.
        LanMonitor::Timing timing;
        (transferring ? timing.transferPoll : timing.waitingPoll) = 60s;
        (transferring ? timing.waitingPoll : timing.transferPoll) = 1ms;
        LanMonitor monitor(reporter.report, source, [] { return LanMonitor::PackageCheck{true, PackageSizes()}; },
                           [](const QString &name) { return SizeOf(name); }, timing);

        std::atomic<bool> done = false;
        // Starts with the value that is not expected, so that Stopped can only have come from the
        // worker.
        LanMonitor::Outcome outcome = LanMonitor::Outcome::Succeeded;
        std::thread worker([&] {
            outcome = monitor.Run(stop);
            done = true;
        });

        // The total is set when the run starts, so this waits until the worker is past the package
        // check.
        QTRY_COMPARE(reporter.face.Current().totalUpper, kPackageTotal);
        if (transferring) {
            // The greeting has to come after the start's reset of the byte count; added earlier it
            // would be cleared, and the monitor would go on waiting for a first byte.
            QTRY_VERIFY(source.Log().contains(QStringLiteral("ResetBytes:0")));
            source.AddBytes(kGreeting);
            // Once the bar shows the 13 bytes, the monitor has seen the greeting and goes on with
            // the long transfer poll.
            QTRY_COMPARE(reporter.face.Current().totalPos, kGreeting);
        }
        // Counted before the stop is requested, so the comparison at the end shows that waking up
        // reports nothing more to the display.
        const int calls = int(reporter.face.Calls().size());

        QElapsedTimer timer;
        timer.start();
        stop.Request();
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 2000);
        QVERIFY(timer.elapsed() < 2000);
        // The outcome is a plain variable written by the worker, so it is read only after the
        // join.
        worker.join();
        QCOMPARE(outcome, LanMonitor::Outcome::Stopped);
        QCOMPARE(int(reporter.face.Calls().size()), calls);
    }
};

QTEST_GUILESS_MAIN(TestLanMonitor)
#include "tst_lanmonitor.moc"
