#include <QtTest>

#include "app/UpdateController.h"
#include "fileserver/CFileServer.h"
#include "tests/support/RecordingFace.h"
#include "tests/support/TestPackage.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

using namespace std::chrono_literals;

namespace {

// A port nobody listens on right now (the kernel's pick, released again).
int FreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

// The controller without a dialog: a RecordingFace stands where the dialog's
// event handlers are, and its signals are what the dialog would show.
class TestUpdateController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_package;

private slots:
    void initTestCase()
    {
        QVERIFY(m_package.isValid());
        TestPackage::Write(m_package.path());
        // COM1 names a device that is not there: a serial Start fails at once.
        qputenv("TAVRIN_COM1", QFile::encodeName(m_package.filePath(QStringLiteral("no-such-tty"))));
    }

    void init() { TheFileServer().SetPort(FreePort()); }

    // Re-armed, the LAN road pauses before its file server listens again;
    // a stop ends the pause at once and the server stays down.
    void lanPauseEndsWithTheRestartOrAStop_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("the pause runs out") << false;
        QTest::newRow("a stop ends it") << true;
    }

    void lanPauseEndsWithTheRestartOrAStop()
    {
        QFETCH(bool, stop);
        RecordingFace face;
        UpdateController controller(face);
        UpdateController::Timings timings;
        timings.lanResetWait = 100ms;
        controller.SetTimings(timings);
        controller.CreateEngine(m_package.path(), QStringLiteral("Tavrin"));
        QSignalSpy pause(&controller, &UpdateController::LanPauseChanged);
        QSignalSpy stopped(&controller, &UpdateController::RunStopped);

        controller.RearmLan(QStringLiteral("127.0.0.1"));
        QCOMPARE(pause.size(), 1);
        QCOMPARE(pause[0][0].toBool(), true);
        QVERIFY(controller.IsBusy()); // the monitor watches during the pause
        QVERIFY(!TheFileServer().IsActive());
        const qsizetype stopsBefore = stopped.size();

        if (stop) {
            controller.StopRun();
            QCOMPARE(pause.size(), 2);
            QCOMPARE(stopped.size(), stopsBefore + 1);
            QVERIFY(!controller.IsBusy());
            QVERIFY(!TheFileServer().IsActive());
        } else {
            QTRY_COMPARE(pause.size(), 2);
            QVERIFY(TheFileServer().IsActive());
        }
        QCOMPARE(pause[1][0].toBool(), false);

        controller.Shutdown();
        QVERIFY(!TheFileServer().IsActive());
        QCOMPARE(pause.size(), 2); // no pause is left to end
    }

    // What a run has queued for the face and the face has not seen yet is
    // dropped once the run is stopped; the next run's events, queued behind
    // it, arrive. A stop also ends the Start's wait.
    void queuedEventsOfAStoppedRunAreDropped()
    {
        RecordingFace face;
        UpdateController controller(face);
        controller.CreateEngine(m_package.path(), QStringLiteral("Tavrin"));
        QSignalSpy starting(&controller, &UpdateController::StartingChanged);
        QSignalSpy stopped(&controller, &UpdateController::RunStopped);
        const ConnectionSettings serial; // COM1, where no device is

        face.HoldQuestions(true);
        controller.StartSerial(serial);
        QVERIFY(controller.IsStarting());
        QTRY_VERIFY(face.HasPendingQuestion()); // the run waits for the answer to its error
        QVERIFY(face.AnswerPending(FaceReply::Ok));
        // The run queues its end now. Waiting for it must not take events,
        // which QTRY would: a bounded yield loop instead.
        QDeadlineTimer deadline(30s);
        while (controller.IsRunning() && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        QVERIFY(!controller.IsRunning());
        const qsizetype stopsBefore = stopped.size();
        controller.StopRun();
        QCOMPARE(stopped.size(), stopsBefore + 1);
        QVERIFY(!controller.IsStarting());
        QCOMPARE(starting.size(), 2);
        QCOMPARE(starting[0][0].toBool(), true);
        QCOMPARE(starting[1][0].toBool(), false);

        face.HoldQuestions(false);
        controller.StartSerial(serial);
        QTRY_VERIFY(face.Calls().size() >= 4);
        const QStringList calls = face.Calls();
        QVERIFY2(calls[0].startsWith(QLatin1String("Asked Error")), qPrintable(calls.join(u'|')));
        QVERIFY2(calls[1].startsWith(QLatin1String("Asked Error")), qPrintable(calls.join(u'|')));
        QVERIFY2(calls[2].startsWith(QLatin1String("StartEnded")), qPrintable(calls.join(u'|')));
        QVERIFY2(calls[3].startsWith(QLatin1String("Finished")), qPrintable(calls.join(u'|')));
        QVERIFY(controller.IsStarting()); // the face ends the Start
    }
};

QTEST_GUILESS_MAIN(TestUpdateController)
#include "tst_updatecontroller.moc"
