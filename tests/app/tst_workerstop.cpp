#include <QtTest>

#include "tests/support/PtyInstrument.h"
#include "app/CUpdateDlg.h"
#include "tests/support/TestPackage.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

int OpenDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

} // namespace

// Stops the serial worker at random moments, wherever it is: waiting for the
// first request, reading an acknowledgement, pushing into a full line, or
// waiting for a message box. Nothing may crash, hang or leak.
class TestWorkerStop : public QObject
{
    Q_OBJECT

private slots:
    void stopHundredTimesAtRandomMoments()
    {
        QTemporaryDir dir;
        TestPackage::Write(dir.path(), "1.0\nx\nTavrin\n", QStringLiteral("app_sw.bin"), {200000, 20, 30, 40, 50});
        PtyInstrument instrument;
        QVERIFY(instrument.IsOpen());
        instrument.BindComPort(1);
        {
            // Warm-up: the platform, the font cache and the bus library (the
            // sleep inhibitor, taken when the controls lock) open their files once.
            CUpdateDlg warmUp;
            warmUp.SetExeFolder(dir.path());
            warmUp.OnInitDialog();
            warmUp.show();
            warmUp.LockControls();
            QMessageBox box(QMessageBox::Critical, "t", "t", QMessageBox::Ok, &warmUp);
            QTimer::singleShot(0, &box, &QMessageBox::reject);
            box.exec();
        }
        const int descriptorsBefore = OpenDescriptors();

        int stoppedInBox = 0;
        {
            CUpdateDlg dlg; // real message boxes: a stop must close the one a worker waits for
            dlg.SetExeFolder(dir.path());
            CUpdateDlg::Timings timings;
            timings.engine.serialPoll = 2ms;
            dlg.SetTimings(timings);
            dlg.OnInitDialog();
            dlg.show();

            QRandomGenerator random(20261215);
            for (int round = 0; round < 100; ++round) {
                switch (round % 4) {
                case 0: // waiting for the first request: nothing to send
                    break;
                case 1: // reading: a full block goes out, no acknowledgement comes
                    instrument.Write("req gui.znc 0100\n");
                    break;
                case 2: // draining: a huge block into a line nobody reads
                    instrument.Write("req gui.znc ffff\n");
                    break;
                case 3: // a message box: a first message without a request fails the update
                    instrument.Write("##SUCCESSFUL##\n");
                    break;
                }
                bool stopped = false;
                QTimer::singleShot(int(random.bounded(40)), &dlg, [&] {
                    if (qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                        ++stoppedInBox;
                    dlg.ArmSerialLink(); // stops the worker and arms a fresh one
                    stopped = true;
                });
                QTRY_VERIFY_WITH_TIMEOUT(stopped, 10000);
                QVERIFY(!QApplication::activeModalWidget()); // the stopped worker's box is gone
                // Empty the line for the next round.
                while (!instrument.ReadLine(5ms).isNull()) {
                }
            }
            QVERIFY(dlg.IsWorkerRunning());
        }
        QVERIFY(stoppedInBox > 0);
        QCOMPARE(OpenDescriptors(), descriptorsBefore);
    }
};

QTEST_MAIN(TestWorkerStop)
#include "tst_workerstop.moc"
