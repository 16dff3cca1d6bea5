// The proof after reboot against the simulated instrument (LAN) and a
// scripted instrument on a pseudo-terminal (serial).
#include "tests/support/LanUpdateFixture.h"
#include "tests/support/PtyInstrument.h"
#include "instrument/RebootVerifier.h"
#include "common/WorkerStop.h"

#include <QElapsedTimer>

#include <atomic>
#include <future>

namespace {

using namespace std::chrono_literals;

RebootVerifier::Timing Fast(std::chrono::milliseconds timeout)
{
    RebootVerifier::Timing timing;
    timing.timeout = timeout;
    timing.pollInterval = 200ms;
    timing.connectTimeout = 2s;
    return timing;
}

// Runs the verifier on a thread of its own while this thread's event loop
// runs the simulator.
RebootVerifier::Result RunAside(RebootVerifier &verifier)
{
    std::future<RebootVerifier::Result> result = std::async(std::launch::async, [&] { return verifier.Run(); });
    while (result.wait_for(0ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return result.get();
}

} // namespace

class TestRebootVerifier : public QObject
{
    Q_OBJECT
private slots:
    void lan_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("firmware");
        QTest::newRow("verified") << int(SimFault::None) << 60000 << int(RebootVerifier::Outcome::Verified) << "1.50";
        QTest::newRow("version_mismatch") << int(SimFault::KeepVersion) << 60000
                                          << int(RebootVerifier::Outcome::VersionMismatch) << "1.40";
        QTest::newRow("no_return") << int(SimFault::NoReturn) << 2000 << int(RebootVerifier::Outcome::NoReturn) << "";
    }

    void lan()
    {
        QFETCH(int, fault);
        QFETCH(int, timeoutMs);
        LanUpdateFixture fixture;
        QVERIFY(fixture.Start(1, SimFault(fault)));
        QVERIFY(fixture.Update());
        WorkerStop stop;
        RebootVerifier verifier(QStringLiteral("127.0.0.1"), fixture.CommandPort(), stop, QStringLiteral("V1.50"));
        verifier.SetTiming(Fast(std::chrono::milliseconds(timeoutMs)));
        const RebootVerifier::Result result = RunAside(verifier);
        QTEST(int(result.outcome), "outcome");
        QTEST(result.firmware, "firmware");
        if (result.outcome == RebootVerifier::Outcome::Verified) {
            QVERIFY(result.error.isEmpty());
            QCOMPARE(result.identity.serial, QStringLiteral("100042"));
        } else if (result.outcome == RebootVerifier::Outcome::VersionMismatch) {
            // Both versions as read, so that a difference of form shows.
            QVERIFY2(result.error.contains(QStringLiteral("\"1.40\"")) && result.error.contains(QStringLiteral("\"V1.50\"")),
                     qPrintable(result.error));
        } else {
            QVERIFY2(result.error.contains(QStringLiteral("did not come back")), qPrintable(result.error));
        }
    }

    // A stop during the wait ends it at once, however long the time-out.
    void lanStopDuringTheWait()
    {
        LanUpdateFixture fixture;
        QVERIFY(fixture.Start(1, SimFault::NoReturn));
        QVERIFY(fixture.Update());
        WorkerStop stop;
        RebootVerifier verifier(QStringLiteral("127.0.0.1"), fixture.CommandPort(), stop, QStringLiteral("1.50"));
        RebootVerifier::Timing timing = Fast(600s);
        timing.pollInterval = 5s; // the production pause: the stop must cut it short
        verifier.SetTiming(timing);
        QElapsedTimer sinceStop;
        std::future<RebootVerifier::Result> result = std::async(std::launch::async, [&] { return verifier.Run(); });
        // Inside the first pause: the verifier and its stop watcher both sleep on the stop.
        QTRY_COMPARE(stop.Sleepers(), 2);
        stop.Request();
        sinceStop.start();
        QVERIFY(result.wait_for(10s) == std::future_status::ready);
        const qint64 latency = sinceStop.elapsed();
        QCOMPARE(int(result.get().outcome), int(RebootVerifier::Outcome::Stopped));
        qInfo("stop latency %lld ms", latency);
        // Far below the 5 s pause; the wake-up itself takes a few milliseconds.
        QVERIFY2(latency < 900, qPrintable(QString::number(latency)));
    }

    // Serial: the open line; the instrument is silent while it reboots, then answers.
    void serialComesBack()
    {
        PtyInstrument instrument;
        QVERIFY(instrument.IsOpen());
        CPort port;
        port.OpenSerialDevice(instrument.SlavePath(), 57600, 8, 0, 0);
        std::atomic<int> asked{0};
        std::thread peer([&] {
            // The first question falls into the reboot; the next gets the answer.
            for (int i = 0; i < 2; ++i) {
                if (instrument.ReadLine(10s) != "*IDN?")
                    return;
                ++asked;
            }
            instrument.Write("Tavrin Instruments, Tavrin,100042,1.50\n");
        });
        WorkerStop stop;
        RebootVerifier verifier(port, stop, QStringLiteral("1.50"));
        RebootVerifier::Timing timing = Fast(30s);
        timing.pollInterval = 100ms;
        verifier.SetTiming(timing);
        const RebootVerifier::Result result = verifier.Run();
        peer.join();
        QCOMPARE(int(result.outcome), int(RebootVerifier::Outcome::Verified));
        QCOMPARE(result.firmware, QStringLiteral("1.50"));
        QCOMPARE(asked.load(), 2);
        QVERIFY(port.IsConnected()); // the line stays the caller's
    }

    // Serial: a stop while waiting on a silent line.
    void serialStopDuringARead()
    {
        PtyInstrument instrument;
        QVERIFY(instrument.IsOpen());
        CPort port;
        port.OpenSerialDevice(instrument.SlavePath(), 57600, 8, 0, 0);
        WorkerStop stop;
        RebootVerifier verifier(port, stop, QStringLiteral("1.50"));
        RebootVerifier::Timing timing = Fast(600s);
        timing.pollInterval = 10ms;
        verifier.SetTiming(timing);
        std::future<RebootVerifier::Result> result = std::async(std::launch::async, [&] { return verifier.Run(); });
        QVERIFY(instrument.ReadLine(10s) == "*IDN?"); // now inside the read of the reply
        QElapsedTimer sinceStop;
        stop.Request();
        sinceStop.start();
        QVERIFY(result.wait_for(10s) == std::future_status::ready);
        const qint64 latency = sinceStop.elapsed();
        QCOMPARE(int(result.get().outcome), int(RebootVerifier::Outcome::Stopped));
        qInfo("stop latency %lld ms", latency);
        // Below the line's 1 s read time-out: the read was interrupted, not timed out.
        QVERIFY2(latency < 900, qPrintable(QString::number(latency)));
    }

    void outcomeNames()
    {
        QCOMPARE(RebootVerifier::OutcomeName(RebootVerifier::Outcome::Verified), QStringLiteral("verified"));
        QCOMPARE(RebootVerifier::OutcomeName(RebootVerifier::Outcome::VersionMismatch), QStringLiteral("version_mismatch"));
        QCOMPARE(RebootVerifier::OutcomeName(RebootVerifier::Outcome::NoReturn), QStringLiteral("no_return"));
        QCOMPARE(RebootVerifier::OutcomeName(RebootVerifier::Outcome::Stopped), QStringLiteral("stopped"));
    }

    void productionTimingIsPinned()
    {
        const RebootVerifier::Timing timing;
        QCOMPARE(timing.timeout, std::chrono::milliseconds(600s));
        QCOMPARE(timing.identityWait, std::chrono::milliseconds(100));
    }
};

QTEST_GUILESS_MAIN(TestRebootVerifier)
#include "tst_rebootverifier.moc"
