/*
 * Drives a CoalescingView on top of a RecordingView and checks which calls reach the recorder.
 * Time comes from m_now, which the tests move by hand, so the 250 ms interval is crossed without
 * waiting. Each test builds a new recorder and view, while m_now runs on from test to test; only
 * differences in time matter.
 */
#include <QtTest>

#include "CoalescingView.h"
#include "RecordingView.h"

using namespace std::chrono_literals;

// Repeated settings are dropped within the refresh interval; changes, the
// calls that always count, and repeats after the interval go through.
class TestCoalescingView : public QObject
{
    Q_OBJECT

    std::chrono::steady_clock::time_point m_now{};

    CoalescingView Make(RecordingView &target)
    {
        // The lambda reads m_now at each call, so advancing the member moves the clock of a view
        // that already exists.
        return CoalescingView(target, 250ms, [this] { return m_now; });
    }

private slots:
    void repeatsDroppedUntilTheRefresh()
    {
        RecordingView target;
        CoalescingView view = Make(target);
        view.SetFileLabel("File");
        view.SetTotalPos(0);
        m_now += 10ms;
        view.SetFileLabel("File");
        view.SetTotalPos(0);
        view.LockControls();
        view.LockControls();
        // Six calls went in and three came out: the repeats at 10 ms were dropped, LockControls
        // among them.
        QCOMPARE(target.Calls(), (QStringList{"FileLabel File", "TotalPos 0", "LockControls"}));

        m_now += 250ms; // the label's interval has passed: stated again
        view.SetFileLabel("File");
        QCOMPARE(target.Calls().last(), QStringLiteral("FileLabel File"));
        // Three calls from before plus the label, now 260 ms after it was first passed on.
        QCOMPARE(target.Calls().size(), 4);
    }

    void changesAlwaysPass()
    {
        RecordingView target;
        CoalescingView view = Make(target);
        view.SetFileRange(0, 100);
        view.SetFilePos(5);
        view.SetFilePos(6);
        view.SetFileRange(0, 200);
        view.SetFileLabel("gui.znc");
        view.SetFileLabel("app_h3.bin");
        view.TimeAddProgress(0);
        view.TimeAddProgress(0); // progress adds up: never dropped
        QCOMPARE(target.Calls(), (QStringList{"FileRange 0 100", "FilePos 5", "FilePos 6", "FileRange 0 200",
                                              "FileLabel gui.znc", "FileLabel app_h3.bin", "TimeAddProgress 0",
                                              "TimeAddProgress 0"}));
    }

    void resetAndBoxesForgetWhatWasPassed_data()
    {
        // The value only selects the branch in the test; it is not compared with the recorded
        // text.
        QTest::addColumn<QString>("call");
        QTest::newRow("ResetUi") << "ResetUi";
        QTest::newRow("error box") << "Error";
        QTest::newRow("success box") << "Success";
    }
    void resetAndBoxesForgetWhatWasPassed()
    {
        QFETCH(QString, call);
        RecordingView target;
        CoalescingView view = Make(target);
        view.SetFileLabel("gui.znc");
        view.SetTotalPos(100);
        view.LockControls();
        if (call == "ResetUi")
            view.ResetUi();
        else if (call == "Error")
            view.ShowError("Connection timed out, aborting transfer");
        else
            view.ShowUpdateSuccess();
        // The dialog may have changed them all: state them again at once.
        view.SetFileLabel("gui.znc");
        view.SetTotalPos(100);
        view.LockControls();
        // The first four entries are the three settings and the reset or box. The clock has not
        // moved since, so the repeats can pass only because the view forgot the earlier values.
        QCOMPARE(target.Calls().mid(4), (QStringList{"FileLabel gui.znc", "TotalPos 100", "LockControls"}));
    }
};

QTEST_GUILESS_MAIN(TestCoalescingView)
#include "tst_coalescingview.moc"
