#include <QtTest>

#include "tests/e2e/LanFixture.h"
#include "tests/e2e/SimProcess.h"
#include "tests/e2e/TranscriptProbe.h"
#include "records/UpdateHistory.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

using namespace std::chrono_literals;
using namespace LanFixture;

namespace {

const QString Success = QStringLiteral("Update successful       ");
const QString TimedOut = QStringLiteral("Connection timed out, aborting transfer");

// Sizes of the sample package for hardware 5 (app_H3.bin).
int SampleTotal(int base)
{
    return base + (base * 3 / 2 + 65) + 64 + std::max(1, base / 2 / 0x400) * 0x400 + (base / 4 + 3);
}

} // namespace

// Whole LAN updates: Start with the command dialogue over TCP, the reboot,
// and the simulated instrument fetching every file from the program's file
// server (passive and active) and checking it byte for byte; the monitor
// then ends the dialog, having written the update's transcript. Also a stall
// and the fresh attempt after it, and the real binary.
class TestLanEndToEnd : public QObject
{
    Q_OBJECT

    QList<Box> m_boxes;
    QTemporaryDir m_package;
    TranscriptProbe m_transcripts;
    static constexpr int kBase = 200000;

    static QStringList SimArguments(const QString &package, int ftpPort)
    {
        // The key press comes after the PC's waits, as an operator's would.
        return {"--package", package, "--ftp-host", "127.0.0.1", "--ftp-port", QString::number(ftpPort),
                "--key-delay", "2000"};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(SimProcess::MakeSample(m_package.path(), kBase));
        QVERIFY(m_transcripts.IsValid());
    }

    void fullUpdate_data()
    {
        QTest::addColumn<bool>("active");
        QTest::newRow("passive") << false;
        QTest::newRow("active") << true;
    }
    void fullUpdate()
    {
        QFETCH(bool, active);
        const int ftpPort = FreePort();
        SimProcess sim;
        QVERIFY(sim.StartTcp(SimArguments(m_package.path(), ftpPort) + (active ? QStringList{"--active"} : QStringList{})));

        m_boxes.clear();
        const QStringList transcriptsBefore = m_transcripts.Names();
        auto dlg = MakeDialog(m_package.path(), ftpPort, m_boxes);
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        ChooseLan(*dlg, "127.0.0.1", sim.TcpPort());
        Click(*dlg, CUpdateDlg::IDOK);
        QTRY_COMPARE_WITH_TIMEOUT(Text(*dlg, CUpdateDlg::IDC_STATIC_INFO), QStringLiteral("Press any key on the Tavrin to start update"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(Text(*dlg, CUpdateDlg::IDC_STATIC_INFO), QStringLiteral("Update in progress..."), 30000);

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, Success);
        QCOMPARE(m_boxes[0].icon, QMessageBox::NoIcon);
        // Both bars full when the box appears: frac_n.hex came last.
        QCOMPARE(m_boxes[0].fileUpper, kBase / 4 + 3);
        QCOMPARE(m_boxes[0].filePos, m_boxes[0].fileUpper);
        QCOMPARE(m_boxes[0].totalUpper, SampleTotal(kBase));
        QCOMPARE(m_boxes[0].totalPos, m_boxes[0].totalUpper);
        QVERIFY(!dlg->IsWorkerBusy()); // the monitor has ended by itself

        QVERIFY(sim.WaitForResult());
        QVERIFY2(sim.Output().contains("RESULT ok files=5/5"), qPrintable(sim.Output()));
        QCOMPARE(sim.ExitCode(), 0);
        dlg->DestroyWindow();
        QVERIFY(!TheFileServer().IsActive());

        // The dialog said nothing of it, but the update has its transcript:
        // the settings, the commands, the package, and the instrument's own FTP
        // commands as the server read them, its password masked.
        const QStringList added = m_transcripts.Added(transcriptsBefore);
        QCOMPARE(added.size(), 1);
        QVERIFY2(added.first().endsWith(QLatin1String("-lan-127.0.0.1.txt")), qPrintable(added.first()));
        const QString transcript = m_transcripts.Read(added.first());
        QVERIFY(transcript.contains(QStringLiteral("SETTING host = 127.0.0.1\n")));
        QVERIFY(transcript.contains(QStringLiteral("SETTING ftp port = %1\n").arg(ftpPort)));
        QVERIFY(transcript.contains(QLatin1String("SEND    *IDN?\n")));
        const QStringList peer = TranscriptProbe::Lines(transcript, QStringLiteral("PEER"));
        QVERIFY2(peer.contains(QLatin1String("PASS ***")), qPrintable(peer.join('|')));
        QVERIFY(!transcript.contains(QLatin1String("PASS vqx")));
        QVERIFY(!peer.filter(QRegularExpression(active ? QStringLiteral("^PORT ") : QStringLiteral("^PASV$"))).isEmpty());
        QStringList fetched = peer.filter(QRegularExpression(QStringLiteral("^RETR ")));
        for (QString &line : fetched)
            line = line.mid(5).section(QLatin1Char('/'), -1).toLower();
        fetched.sort();
        QCOMPARE(fetched, (QStringList{"app_h3.bin", "digi_zf.hex", "frac_n.hex", "gui.znc", "newvers"}));
        for (const char *file : {"gui.znc", "app_H3.bin", "newvers", "fpga/digi_zf.hex", "fpga/frac_n.hex"})
            QVERIFY2(transcript.contains(QLatin1String("PACKAGE ") + QLatin1String(file) + QLatin1Char(' ')), file);
        QVERIFY2(transcript.endsWith(QLatin1String("RESULT  succeeded\n")), qPrintable(transcript.right(200)));
    }

    void stallReportedThenFreshAttemptSucceeds()
    {
        const CServerTimings serverTimings = TheFileServer().GetTimings();
        CServerTimings quick = serverTimings;
        // Shorter than the stall below, yet long enough for the monitor to see
        // the login before the first download ends, as the 200 ms are meant to.
        quick.retrPauseMs = 100;
        TheFileServer().SetTimings(quick);
        CUpdateDlg::Timings timings = ShortTimings();
        timings.engine.lanMonitor.transferPoll = 20ms;
        timings.engine.lanMonitor.stallPolls = 25; // half a second without a byte

        const int ftpPort = FreePort();
        SimProcess stalling; // goes quiet before the third file and stays so
        QVERIFY(stalling.StartTcp(SimArguments(m_package.path(), ftpPort) +
                                  QStringList{"--fault", "stall", "--fault-at", "3", "--stall-seconds", "600"}));
        m_boxes.clear();
        auto dlg = MakeDialog(m_package.path(), ftpPort, m_boxes, timings);
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        ChooseLan(*dlg, "127.0.0.1", stalling.TcpPort());
        Click(*dlg, CUpdateDlg::IDOK);
        QTRY_VERIFY_WITH_TIMEOUT(!m_boxes.isEmpty(), 30000);
        QCOMPARE(m_boxes[0].text, TimedOut);
        QCOMPARE(m_boxes[0].icon, QMessageBox::Critical);

        // The display is reset and the monitor goes on watching.
        QTRY_COMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Close"));
        QTRY_COMPARE(Bar(*dlg, CUpdateDlg::IDC_PROGRESS_TOTAL)->GetPos(), 0);
        QCOMPARE(Bar(*dlg, CUpdateDlg::IDC_PROGRESS_FILE)->GetPos(), 0);
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_FILE_LABEL), QStringLiteral("File"));
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_TOTAL_LABEL), QStringLiteral("Entire update"));
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_STATIC_INFO), QStringLiteral("Select connection and start update"));
        QVERIFY(dlg->Control(CUpdateDlg::IDOK)->isEnabled());
        QVERIFY(dlg->IsWorkerBusy());
        QVERIFY(finished.isEmpty());
        stalling.Terminate();

        // The operator tries again with a fresh instrument.
        SimProcess fresh;
        QVERIFY(fresh.StartTcp(SimArguments(m_package.path(), ftpPort)));
        static_cast<QLineEdit *>(dlg->Control(CUpdateDlg::IDC_PORT))->setText(QString::number(fresh.TcpPort()));
        Click(*dlg, CUpdateDlg::IDOK);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        QCOMPARE(m_boxes.size(), 2);
        QCOMPARE(m_boxes[1].text, Success);
        QCOMPARE(m_boxes[1].totalPos, SampleTotal(kBase));
        QVERIFY(fresh.WaitForResult());
        QVERIFY2(fresh.Output().contains("RESULT ok files=5/5"), qPrintable(fresh.Output()));
        dlg->DestroyWindow();
        TheFileServer().SetTimings(serverTimings);
    }

    // The instrument starts over while the stall box is still open and
    // fetches every file behind it: once the box is closed, the update succeeds.
    void restartWhileTheStallBoxIsOpen()
    {
        CUpdateDlg::Timings timings = ShortTimings();
        timings.engine.lanMonitor.transferPoll = 20ms;
        timings.engine.lanMonitor.stallPolls = 25; // half a second without a byte
        const int ftpPort = FreePort();
        SimProcess sim; // pauses before the third file, then fetches all five on a new login
        QVERIFY(sim.StartTcp(SimArguments(m_package.path(), ftpPort) +
                             QStringList{"--fault", "stall-restart", "--fault-at", "3", "--stall-seconds", "2"}));
        m_boxes.clear();
        auto dlg = MakeDialog(m_package.path(), ftpPort, m_boxes, timings);
        CUpdateDlg *raw = dlg.get();
        bool heldUntilDone = false;
        // The operator leaves the stall box open until the instrument has finished.
        dlg->SetMessageBoxHandler([&, raw](QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons) {
            if (text == TimedOut) {
                QElapsedTimer open;
                open.start();
                while (!sim.HasFinished() && open.elapsed() < 60000)
                    QTest::qWait(20);
                heldUntilDone = sim.HasFinished();
            }
            CLabeledProgressCtrl *total = Bar(*raw, CUpdateDlg::IDC_PROGRESS_TOTAL);
            m_boxes.append({icon, text, -1, -1, total->GetPos(), total->GetUpper()});
            return QMessageBox::Ok;
        });
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        ChooseLan(*dlg, "127.0.0.1", sim.TcpPort());
        Click(*dlg, CUpdateDlg::IDOK);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 90000);
        QVERIFY(heldUntilDone);
        QVERIFY2(sim.Output().contains("RESULT ok files=5/5"), qPrintable(sim.Output()));
        QCOMPARE(m_boxes.size(), 2);
        QCOMPARE(m_boxes[0].text, TimedOut);
        QCOMPARE(m_boxes[1].text, Success);
        QCOMPARE(m_boxes[1].totalUpper, SampleTotal(kBase));
        QCOMPARE(m_boxes[1].totalPos, m_boxes[1].totalUpper);
        dlg->DestroyWindow();
    }

    void realBinary()
    {
        // The program reads its package beside itself: run a copy from the package folder.
        QTemporaryDir folder;
        QVERIFY(SimProcess::MakeSample(folder.path(), 20000));
        const QString binary = folder.filePath("TavrinUpdate");
        QVERIFY(QFile::copy(QStringLiteral(TAVRIN_BINARY), binary));
        QFile::setPermissions(binary, QFile::permissions(binary) | QFile::ExeOwner);

        const int ftpPort = FreePort();
        SimProcess sim; // the operator's key press after the program's 6 s
        QVERIFY(sim.StartTcp({"--package", folder.path(), "--ftp-host", "127.0.0.1", "--ftp-port",
                              QString::number(ftpPort), "--key-delay", "7500"}));
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TAVRIN_FTP_PORT", QString::number(ftpPort));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        const QString historyPath = folder.filePath("history.sqlite");
        env.insert("TAVRIN_HISTORY_DB", historyPath);
        program.setProcessEnvironment(env);
        program.start(binary, {"--test-answer", "yes", "--test-lan", QStringLiteral("127.0.0.1:%1").arg(sim.TcpPort()),
                               "--test-press-start"});
        QTRY_VERIFY_WITH_TIMEOUT(sim.HasFinished(), 120000);
        QVERIFY2(sim.Output().contains("RESULT ok files=5/5"), qPrintable(sim.Output()));
        // The program may have ended while the simulator was awaited: then
        // waitForFinished would answer false at once.
        const bool ended = program.state() == QProcess::NotRunning || program.waitForFinished(60000);
        const QString output = QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(ended, qPrintable(output));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(output.contains("127.0.0.1:" + QString::number(sim.TcpPort())), qPrintable(output));
        QVERIFY2(output.contains("BOX Update successful       "), qPrintable(output));
        QCOMPARE(output.count("BOX "), 1);

        // The dialog's update is a row of the history, as the command line's are.
        UpdateHistory history(HistoryLocation::FromText(historyPath));
        const std::optional<QList<HistoryRow>> rows = history.Query({});
        QVERIFY2(rows.has_value(), qPrintable(history.LastError()));
        QCOMPARE(rows->size(), 1);
        QCOMPARE(rows->first().start.face, QStringLiteral("dialog"));
        QCOMPARE(rows->first().start.road, QStringLiteral("lan"));
        QCOMPARE(rows->first().start.model, QStringLiteral("Tavrin"));
        QCOMPARE(rows->first().end.outcome, QStringLiteral("updated"));
    }

    void port21WithoutPrivileges()
    {
        // Run as an ordinary user: as root, drop to nobody for the program.
        QFile unprivilegedStart(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
        if (unprivilegedStart.open(QIODevice::ReadOnly) && unprivilegedStart.readAll().trimmed().toInt() <= 21)
            QSKIP("this kernel lets everybody bind port 21");
        QStringList command;
        if (::geteuid() == 0) {
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (setpriv.isEmpty())
                QSKIP("needs setpriv to drop root");
            command << setpriv << "--reuid=65534" << "--regid=65534" << "--clear-groups";
        }
        QTemporaryDir folder;
        QVERIFY(SimProcess::MakeSample(folder.path(), 1000));
        const QString binary = folder.filePath("TavrinUpdate");
        QVERIFY(QFile::copy(QStringLiteral(TAVRIN_BINARY), binary));
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::ReadOther | QFileDevice::ExeOther);
        QFile::setPermissions(binary, QFile::permissions(binary) | QFile::ExeOwner | QFile::ExeOther | QFile::ReadOther);
        command << binary << "--test-answer" << "yes" << "--test-lan" << "127.0.0.1" << "--test-press-start";

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TAVRIN_FTP_PORT", "21");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", QDir::tempPath());
        program.setProcessEnvironment(env);
        program.start(command.takeFirst(), command);
        QString output;
        QTRY_VERIFY_WITH_TIMEOUT((output += QString::fromUtf8(program.readAllStandardOutput())).contains("BOX "), 30000);
        program.kill();
        program.waitForFinished(5000);
        QCOMPARE(output.trimmed(), QStringLiteral("BOX Can't start FTP Server"));
    }
};

QTEST_MAIN(TestLanEndToEnd)
#include "tst_lan_e2e.moc"
