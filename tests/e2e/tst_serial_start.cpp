/*
 * Runs the update dialog against a simulated instrument and looks at what a failed Start leaves
 * behind. A row's relay sits between simulator and dialog, and the dialog finds it through
 * TAVRIN_COM1, so that variable is set before the dialog arms. Handlers stand in for message boxes
 * and modal dialogs and append what they get to one list, in order. The checks then poll the
 * dialog's state and the process's open descriptors, since Start finishes on another thread.
 */
#include <QtTest>

#include "app/CIncompatibleDlg.h"
#include "app/CUpdateDlg.h"
#include "tests/e2e/LineRelay.h"
#include "tests/e2e/SimProcess.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

using namespace std::chrono_literals;

namespace {

// Reads the links in /proc/self/fd, so it sees the descriptors of this process only, whichever
// object opened them. A device opened twice counts as 2.
int OpenCount(const QString &device)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int count = 0;
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System))
        count += QFileInfo(fds.filePath(fd)).symLinkTarget() == device ? 1 : 0;
    return count;
}

QString ConnectionMessage(const QString &model)
{
    return QStringLiteral("Can't start update!\r\nMake sure your %1 is connected    ").arg(model);
}

} // namespace

// The failure rows of Start on the serial road, against the simulator: what
// the user is told, whether the port is left open, and whether the road is re-armed.
class TestSerialStart : public QObject
{
    Q_OBJECT

    QTemporaryDir m_package;

private slots:
    void initTestCase()
    {
        // For tests that leave the package whole; failures() makes its own because a row may
        // delete a file from it.
        QVERIFY(SimProcess::MakeSample(m_package.path(), 1000));
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QString>("removeFile");
        QTest::addColumn<QString>("message"); // "DIALOG" for the incompatibility dialog
        // Looked at only on rows that are not re-armed; a re-armed row must hold the port open in
        // any case.
        QTest::addColumn<bool>("portOpen");
        QTest::addColumn<bool>("rearmed");
        QTest::newRow("identity without two commas") << QStringList{"--idn", "Tavrin Instruments Tavrin"} << ""
                                                     << ConnectionMessage("Tavrin") << false << false;
        QTest::newRow("Morvex instrument, Tavrin package") << QStringList{"--model", "Morvex"} << ""
                                                           << "DIALOG" << false << false;
        QTest::newRow("Morvex instrument answering without blanks") << QStringList{"--idn", "MAKER,Morvex,123,1.0"} << ""
                                                                    << "DIALOG" << false << false;
        QTest::newRow("hardware id ERR names the instrument's model") << QStringList{"--model", "Orvan", "--hwid", "ERR", "--hwid-quoted", "--hwid-crlf"} << ""
                                                                      << ConnectionMessage("Orvan") << true << true;
        // The port is closed here too, so that other programs can use it.
        QTest::newRow("package file missing") << QStringList{} << "Update/app_H3.bin"
                                              << QStringLiteral("File not found!\nCan't start update") << false << false;
        QTest::newRow("echo acknowledged only at the fifth send") << QStringList{"--echo-after", "5"} << ""
                                                                  << ConnectionMessage("Tavrin") << false << false;
    }
    void failures()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QString, removeFile);
        QFETCH(QString, message);
        QFETCH(bool, portOpen);
        QFETCH(bool, rearmed);

        QTemporaryDir package;
        QVERIFY(SimProcess::MakeSample(package.path(), 1000));
        if (!removeFile.isEmpty())
            QVERIFY(QFile::remove(package.filePath(removeFile)));
        SimProcess sim;
        QVERIFY(sim.Start(QStringList{"--package", package.path()} + simArguments));
        LineRelay line(sim.Pty());
        // The last argument, 1, overwrites the path set by the row before, whose relay is gone.
        setenv("TAVRIN_COM1", line.ProgramPty().toLocal8Bit().constData(), 1);

        // Declared before the dialog, so it outlives the handlers that hold a reference to it.
        QStringList shown;
        CUpdateDlg dlg;
        dlg.SetExeFolder(package.path());
        dlg.SetMessageBoxHandler([&](QMessageBox::Icon, const QString &text, QMessageBox::StandardButtons buttons) {
            shown << text;
            return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
        dlg.SetDialogRunner([&](QDialog &d) {
            shown << (dynamic_cast<CIncompatibleDlg *>(&d) ? "DIALOG" : "other dialog");
            return 0;
        });
        dlg.OnInitDialog();
        dlg.show();
        // One descriptor stays open in this process without the dialog's port, so 2 means open and
        // 1 closed. Waiting for 2 here makes a later 1 proof that the port was closed.
        QTRY_COMPARE(OpenCount(line.ProgramPty()), 2); // armed: the port is open

        static_cast<QAbstractButton *>(dlg.Control(CUpdateDlg::IDOK))->click(); // Start runs on the engine's thread
        // The first entry is not compared; the failure has to be the second.
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 30000);
        QCOMPARE(shown[1], message);
        QTRY_VERIFY(!dlg.IsStarting());
        if (rearmed) {
            QTRY_VERIFY(dlg.IsWorkerRunning());
            QTRY_COMPARE(OpenCount(line.ProgramPty()), 2);
        } else {
            // The count below is compared once, without retry, so the port must have reached its
            // final state by the time the worker reports that it has stopped.
            QTRY_VERIFY(!dlg.IsWorkerRunning());
            QCOMPARE(OpenCount(line.ProgramPty()), portOpen ? 2 : 1);
        }
        QCOMPARE(dlg.Control(CUpdateDlg::IDCANCEL)->property("text").toString(), QStringLiteral("Close"));
        QVERIFY(dlg.Control(CUpdateDlg::IDOK)->isEnabled());
    }

    // No simulator is needed: the path does not exist, so the open itself fails. The 2 in the
    // expected text equals ENOENT, the system's code for a missing file.
    void linkFailureShowsTheExceptionText()
    {
        setenv("TAVRIN_COM1", "/nonexistent/tty", 1);
        QStringList shown;
        CUpdateDlg dlg;
        dlg.SetExeFolder(m_package.path());
        dlg.SetMessageBoxHandler([&](QMessageBox::Icon, const QString &text, QMessageBox::StandardButtons buttons) {
            shown << text;
            return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
        dlg.OnInitDialog();
        static_cast<QAbstractButton *>(dlg.Control(CUpdateDlg::IDOK))->click();
        QTRY_COMPARE(shown.size(), 2);
        QCOMPARE(shown[1], QStringLiteral("Error: invalid_handle_value\n ERROR #2"));
        QTRY_VERIFY(!dlg.IsWorkerRunning());
    }
};

QTEST_MAIN(TestSerialStart)
#include "tst_serial_start.moc"
