/*
 * Runs serial updates against the instrument simulator, twice through the dialog inside this
 * process and once through the built program as a process of its own. A LineRelay sits between
 * each simulator and the updating side, whose terminal is named in TAVRIN_COM1 before the dialog
 * or program starts. In the dialog tests a message handler answers the boxes and records them in
 * m_boxes, together with the progress bars. Success is then judged from several sides: the
 * simulator's result, the relayed success mark, the boxes and, in the full update, the transcript.
 */
#include <QtTest>

#include "controls/CLabeledProgressCtrl.h"
#include "app/CUpdateDlg.h"
#include "tests/e2e/LineRelay.h"
#include "tests/e2e/SimProcess.h"
#include "tests/e2e/TranscriptProbe.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdlib>

using namespace std::chrono_literals;

namespace {

// Compared character for character, so the trailing spaces and the \r\n pairs count.
const QString Confirmation = QStringLiteral("The serial update can take up to 40 minutes.     \r\nDo you wish to continue?\r\n");
const QString Success = QStringLiteral("Update successful       ");

// How often this process holds the given device open (the relay holds each
// program-side terminal once itself).
int OpenCount(const QString &device)
{
    // Linux lists each open descriptor here as a link to what it has open, so a device opened
    // twice appears twice. The System filter is what makes entryList return links to device files
    // such as terminals.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int count = 0;
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == device)
            ++count;
    }
    return count;
}

} // namespace

// A whole serial update: Start, Yes, the command dialogue with the simulated
// instrument over a pseudo-terminal, the reboot, the push of every file and
// the simulator's byte-for-byte check, and the transcript it leaves.
class TestSerialEndToEnd : public QObject
{
    Q_OBJECT

    struct Box
    {
        QString text;
        // Taken at the moment the box is shown, because the bars may have changed by the time the
        // test looks. MakeDialog fills in all four; -1 only marks a value not yet set.
        int filePos = -1, fileUpper = -1, totalPos = -1, totalUpper = -1;
    };

    // Filled once in initTestCase and used by fullSerialUpdate; the other tests make their own
    // package in the size they need.
    QTemporaryDir m_package;
    TranscriptProbe m_transcripts;
    QList<Box> m_boxes;

    // Builds a dialog that runs without a user. The folder, the short waits and the box handler
    // are in place before OnInitDialog, so whatever it begins already finds them. TAVRIN_COM1 has
    // to be set by the caller beforehand.
    std::unique_ptr<CUpdateDlg> MakeDialog(const QString &packageFolder)
    {
        m_boxes.clear();
        auto dlg = std::make_unique<CUpdateDlg>();
        // The unique_ptr is handed to the caller, so the handler keeps the plain pointer, which is
        // valid for as long as the dialog lives.
        CUpdateDlg *raw = dlg.get();
        dlg->SetExeFolder(packageFolder);
        CUpdateDlg::Timings timings;
        timings.engine.rebootWait = 300ms;
        timings.engine.serialPoll = 20ms;
        dlg->SetTimings(timings);
        dlg->SetMessageBoxHandler([this, raw](QMessageBox::Icon, const QString &text, QMessageBox::StandardButtons buttons) {
            auto *file = static_cast<CLabeledProgressCtrl *>(raw->Control(CUpdateDlg::IDC_PROGRESS_FILE));
            auto *total = static_cast<CLabeledProgressCtrl *>(raw->Control(CUpdateDlg::IDC_PROGRESS_TOTAL));
            m_boxes.append({text, file->GetPos(), file->GetUpper(), total->GetPos(), total->GetUpper()});
            // Yes wherever it is offered, which carries Start past its confirmation; any other box
            // gets Ok.
            return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
        dlg->OnInitDialog();
        dlg->show();
        return dlg;
    }

    // The id must belong to a button, as the cast is unchecked. A disabled button ignores click().
    static void Click(CUpdateDlg &dlg, int id) { static_cast<QAbstractButton *>(dlg.Control(id))->click(); }
    // Reading the property by name serves labels and buttons alike; a control without a text
    // property would give an empty string.
    static QString Text(CUpdateDlg &dlg, int id) { return dlg.Control(id)->property("text").toString(); }

private slots:
    void initTestCase()
    {
        QVERIFY(SimProcess::MakeSample(m_package.path(), 3000));
    }

    void fullSerialUpdate()
    {
        SimProcess sim;
        // The key press after the PC's waits, so that the prompt can be seen.
        QVERIFY(sim.Start({"--package", m_package.path(), "--key-delay", "2000"}));
        LineRelay line(sim.Pty());
        QVERIFY(line.IsUp());
        setenv("TAVRIN_COM1", line.ProgramPty().toLocal8Bit().constData(), 1);

        QVERIFY(m_transcripts.IsValid());
        // Names present before the run, so that older transcripts are not mistaken for the one
        // this update writes.
        const QStringList transcriptsBefore = m_transcripts.Names();
        auto dlg = MakeDialog(m_package.path());
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        // Start blocks neither the handler nor the GUI thread: timers keep firing
        // (the window keeps painting) under the wait cursor, and the status
        // line shows the reboot.
        int ticks = 0;
        int waitCursorTicks = 0;
        QStringList statuses;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            ++ticks;
            // There is no override cursor outside the wait, and the pointer is then null.
            const QCursor *cursor = QGuiApplication::overrideCursor();
            waitCursorTicks += cursor && cursor->shape() == Qt::WaitCursor ? 1 : 0;
            const QString status = Text(*dlg, CUpdateDlg::IDC_STATIC_INFO);
            // Only changes are stored. With a reboot wait of 300 ms and a tick every 50 ms, the
            // reboot text is up for about six samples, enough to be caught.
            if (statuses.isEmpty() || statuses.last() != status)
                statuses << status;
        });
        watch.start(50);
        Click(*dlg, CUpdateDlg::IDOK); // Start runs on the engine's thread
        QTRY_COMPARE_WITH_TIMEOUT(Text(*dlg, CUpdateDlg::IDC_STATIC_INFO), QStringLiteral("Press any key on the Tavrin to start update"), 30000);
        // More than 20 ticks of 50 ms mean that timers kept firing for about a second between the
        // click and the prompt. A Start that blocked this thread would hold them back.
        QVERIFY(ticks > 20);
        QVERIFY(waitCursorTicks > 20);
        QVERIFY2(statuses.contains("Rebooting Tavrin..."), qPrintable(statuses.join('|')));
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_STATIC_INFO), QStringLiteral("Press any key on the Tavrin to start update"));
        QCOMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Cancel"));
        QVERIFY(!dlg->Control(CUpdateDlg::IDOK)->isEnabled());
        // The watch reads *dlg on each tick, so it must be stopped before the dialog is destroyed
        // further down.
        watch.stop();
        QTRY_VERIFY_WITH_TIMEOUT(sim.HasFinished(), 90000);
        QVERIFY2(sim.Output().contains("RESULT ok files=5/5"), qPrintable(sim.Output()));
        QTRY_VERIFY(line.Forwarded("##SUCCESSFUL##"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);

        // Exactly the confirmation and the success text: an error box in between would make it
        // three.
        QCOMPARE(m_boxes.size(), 2);
        QCOMPARE(m_boxes[0].text, Confirmation);
        QCOMPARE(m_boxes[1].text, Success);
        // Both bars read full when the success box appears (frac_n.hex came last).
        QCOMPARE(m_boxes[1].filePos, m_boxes[1].fileUpper);
        QCOMPARE(m_boxes[1].totalPos, m_boxes[1].totalUpper);
        // The terms add up to 9406, the total bar's upper limit for the five files; 3000 is the
        // size given to MakeSample.
        QCOMPARE(m_boxes[1].totalUpper, 3000 + 4565 + 64 + 1024 + 753); // hardware 5: app_H3.bin

        QVERIFY(sim.WaitForResult());
        QVERIFY2(sim.Output().contains("RESULT ok files=5/5"), qPrintable(sim.Output()));
        QCOMPARE(sim.ExitCode(), 0);

        // The transcript the dialog wrote without a word: one file for the
        // update, every file the instrument asked for, the result.
        dlg.reset();
        // Read only after the dialog is gone, when it has nothing more to write.
        const QStringList added = m_transcripts.Added(transcriptsBefore);
        QCOMPARE(added.size(), 1);
        QVERIFY2(added.first().contains(QLatin1String("-serial-")), qPrintable(added.first()));
        const QString transcript = m_transcripts.Read(added.first());
        QVERIFY(transcript.contains(QStringLiteral("SETTING port = %1\n").arg(line.ProgramPty())));
        QVERIFY(transcript.contains(QLatin1String("SETTING baud = 57600\n")));
        QVERIFY(transcript.contains(QLatin1String("SEND    *IDN?\n")));
        const QStringList requests = TranscriptProbe::Lines(transcript, QStringLiteral("PEER"));
        // The instrument's spelling of a name may differ in letter case from the package's, hence
        // the case-insensitive search. The second form covers the files kept under fpga/.
        for (const char *file : {"gui.znc", "app_H3.bin", "newvers", "digi_zf.hex", "frac_n.hex"}) {
            QVERIFY2(!requests.filter(QLatin1String(file), Qt::CaseInsensitive).isEmpty(), file);
            QVERIFY2(transcript.contains(QLatin1String("PACKAGE ") + QLatin1String(file), Qt::CaseInsensitive)
                         || transcript.contains(QLatin1String("PACKAGE fpga/") + QLatin1String(file)),
                     file);
        }
        // The result has to be the very last line, so nothing may be logged after it.
        QVERIFY2(transcript.endsWith(QLatin1String("RESULT  succeeded\n")), qPrintable(transcript.right(200)));
    }

    void cancelInTheMiddleThenUpdateAgain()
    {
        QTemporaryDir bigPackage;
        // 40000 instead of 3000 makes the push long enough to be interrupted halfway.
        QVERIFY(SimProcess::MakeSample(bigPackage.path(), 40000));
        SimProcess first;
        QVERIFY(first.Start({"--package", bigPackage.path(), "--key-delay", "400", "--block-size", "0100"}));
        LineRelay firstLine(first.Pty());
        setenv("TAVRIN_COM1", firstLine.ProgramPty().toLocal8Bit().constData(), 1);

        auto dlg = MakeDialog(bigPackage.path());
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        Click(*dlg, CUpdateDlg::IDOK);
        QTRY_COMPARE_WITH_TIMEOUT(Text(*dlg, CUpdateDlg::IDC_STATIC_INFO), QStringLiteral("Update in progress..."), 30000);
        auto *fileBar = static_cast<CLabeledProgressCtrl *>(dlg->Control(CUpdateDlg::IDC_PROGRESS_FILE));
        // Cancel is to hit a push that has already moved data, not one that has merely been
        // announced.
        QTRY_VERIFY_WITH_TIMEOUT(fileBar->GetPos() > 0, 10000);

        // The GUI thread stays responsive while the worker pushes.
        bool ticked = false;
        // A zero timer fires only once the event loop gets its turn, so a GUI thread held up by
        // the push would miss the one-second limit.
        QTimer::singleShot(0, this, [&] { ticked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ticked, 1000);
        QCOMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Cancel"));

        // A second instrument takes over COM1; Cancel re-arms onto it.
        SimProcess second;
        QVERIFY(second.Start({"--package", bigPackage.path(), "--key-delay", "400", "--block-size", "0100"}));
        LineRelay secondLine(second.Pty());
        setenv("TAVRIN_COM1", secondLine.ProgramPty().toLocal8Bit().constData(), 1);
        QElapsedTimer cancelTime;
        cancelTime.start();
        Click(*dlg, CUpdateDlg::IDCANCEL);
        // click() returns when the dialog has dealt with Cancel, so this time covers stopping the
        // push, and the checks below compare at once without waiting.
        QVERIFY(cancelTime.elapsed() < 5000); // the push stops at once
        QCOMPARE(m_boxes.last().text, QStringLiteral("Cancel Update?"));
        QCOMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Close"));
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_STATIC_INFO), QStringLiteral("Select connection and start update"));
        QVERIFY(dlg->IsWorkerRunning());
        // Two handles are the relay's own and the dialog's new one. The first terminal is down to
        // one, the relay's, which shows that the dialog let go of its old port.
        QTRY_COMPARE_WITH_TIMEOUT(OpenCount(secondLine.ProgramPty()), 2, 5000); // the port was reopened
        QCOMPARE(OpenCount(firstLine.ProgramPty()), 1);
        first.Terminate();

        Click(*dlg, CUpdateDlg::IDOK);
        QTRY_VERIFY_WITH_TIMEOUT(second.HasFinished(), 90000);
        QVERIFY2(second.Output().contains("RESULT ok files=5/5"), qPrintable(second.Output()));
        QTRY_VERIFY(secondLine.Forwarded("##SUCCESSFUL##"));
        // Exactly one finished signal over both runs: the cancelled update must not have closed
        // the dialog.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(m_boxes.last().text, Success);
    }

    void realBinary()
    {
        // The program reads its package beside itself: run a copy from the package folder.
        QTemporaryDir folder;
        QVERIFY(SimProcess::MakeSample(folder.path(), 2000));
        const QString binary = folder.filePath("TavrinUpdate");
        QVERIFY(QFile::copy(QStringLiteral(TAVRIN_BINARY), binary));
        // Makes sure the owner may execute the copy, whatever permissions came with it.
        QFile::setPermissions(binary, QFile::permissions(binary) | QFile::ExeOwner);

        SimProcess sim;
        // The separate process cannot be given the short waits of MakeDialog. The key press at
        // 6500 ms therefore comes after the default reboot wait of 6000 ms.
        QVERIFY(sim.Start({"--package", folder.path(), "--key-delay", "6500"}));
        LineRelay line(sim.Pty());
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set in the child's environment only, so it overrides whatever terminal an earlier test
        // left in this process.
        env.insert("TAVRIN_COM1", line.ProgramPty());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(binary, {"--test-answer", "yes", "--test-press-start"});
        QTRY_VERIFY_WITH_TIMEOUT(sim.HasFinished(), 120000);
        QVERIFY2(sim.Output().contains("RESULT ok files=5/5"), qPrintable(sim.Output()));
        QTRY_VERIFY(line.Forwarded("##SUCCESSFUL##"));
        // The program may have ended while the simulator was awaited: then
        // waitForFinished would answer false at once.
        const bool ended = program.state() == QProcess::NotRunning || program.waitForFinished(60000);
        const QString output = QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(ended, qPrintable(output));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // The backslashes are literal here: the program prints line breaks as \r\n escapes, which
        // keeps each box on one line of output.
        QVERIFY2(output.contains("BOX The serial update can take up to 40 minutes.     \\r\\nDo you wish to continue?\\r\\n"), qPrintable(output));
        QVERIFY2(output.contains("BOX Update successful       "), qPrintable(output));
    }
};

// Test slots run in the order they are declared, after initTestCase. TAVRIN_COM1 stays set between
// them, so each test names its own terminal before it opens a dialog.
QTEST_MAIN(TestSerialEndToEnd)
#include "tst_serial_e2e.moc"
