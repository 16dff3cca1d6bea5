#include <QtTest>

#include "link/CPort.h"
#include "hosting/FileServerSource.h"
#include "tests/e2e/LanFixture.h"
#include "session/LanMonitor.h"
#include "session/LanMonitorFileSize.h"
#include "tests/session/CountingSource.h"
#include "tests/support/RecordingFace.h"
#include "session/RunReporter.h"
#include "tests/e2e/SimProcess.h"
#include "release/UpdatePackage.h"

#include <QTcpSocket>
#include <QTemporaryDir>

#include <optional>

using namespace std::chrono_literals;
using namespace LanFixture;

namespace {

// An instrument that answers each command line with a fixed reply, for the
// replies the simulator does not give (an echo acknowledged without "OK").
class ScriptedInstrument : public QObject
{
public:
    explicit ScriptedInstrument(QHash<QByteArray, QByteArray> replies) : m_replies(std::move(replies))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine().trimmed();
                    m_received << line;
                    socket->write(m_replies.value(line, "ERR") + '\n');
                }
            });
        });
    }
    int Port() const { return m_server.serverPort(); }
    QList<QByteArray> Received() const { return m_received; }

private:
    QTcpServer m_server;
    QHash<QByteArray, QByteArray> m_replies;
    QList<QByteArray> m_received;
};

} // namespace

// The failure rows of Start on the LAN road: what the user is told, whether
// the TCP connection is left open, and that the dialog always returns to idle
// with the monitor and the file server still armed.
class TestLanStart : public QObject
{
    Q_OBJECT

    QList<Box> m_boxes;

    // Start's failures reach the dialog from the engine's thread: wait for the reset.
    void VerifyIdleAndArmed(CUpdateDlg &dlg)
    {
        QTRY_COMPARE(Text(dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Close"));
        QVERIFY(!dlg.IsStarting());
        QVERIFY(dlg.Control(CUpdateDlg::IDOK)->isEnabled());
        QVERIFY(dlg.Control(CUpdateDlg::IDC_IPADDRESS)->isEnabled());
        QVERIFY(!dlg.Control(CUpdateDlg::IDC_COM1)->isEnabled());
        QCOMPARE(Text(dlg, CUpdateDlg::IDC_STATIC_INFO), QStringLiteral("Select connection and start update"));
        QVERIFY(dlg.IsWorkerRunning());
        QVERIFY(TheFileServer().IsActive());
    }

private slots:
    void productionWaits()
    {
        const CUpdateDlg::Timings timings;
        QCOMPARE(timings.engine.rebootWait, 6000ms);
        QCOMPARE(timings.lanResetWait, 3000ms);
        QCOMPARE(timings.engine.lanMonitor.waitingPoll, 10ms);
        QCOMPARE(timings.engine.lanMonitor.transferPoll, 100ms);
        QCOMPARE(timings.engine.lanMonitor.stallPolls, 80);
        QCOMPARE(TheFileServer().GetTimings().retrPauseMs, 200);
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QString>("removeFile");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("connectionOpen");
        QTest::newRow("identity without two commas") << QStringList{"--idn", "Tavrin Instruments Tavrin"} << ""
                                                     << ConnectionMessage("Tavrin") << false;
        QTest::newRow("Morvex instrument, Tavrin package") << QStringList{"--model", "Morvex"} << ""
                                                           << "DIALOG CIncompatibleDlg" << false;
        QTest::newRow("hardware id ERR names the instrument's model")
            << QStringList{"--model", "Orvan", "--hwid", "ERR", "--hwid-quoted", "--hwid-crlf"} << ""
            << ConnectionMessage("Orvan") << false;
        // The connection is closed here too.
        QTest::newRow("package file missing") << QStringList{} << "Update/app_H3.bin"
                                              << QStringLiteral("File not found!\nCan't start update") << false;
        QTest::newRow("echo never answered: the link's time-out") << QStringList{"--echo", "never"} << ""
                                                                  << QStringLiteral("Receive timeout ERROR #110") << false;
    }
    void failures()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QString, removeFile);
        QFETCH(QString, message);
        QFETCH(bool, connectionOpen);

        QTemporaryDir package;
        QVERIFY(SimProcess::MakeSample(package.path(), 1000));
        SimProcess sim;
        QVERIFY(sim.StartTcp(QStringList{"--package", package.path()} + simArguments));
        if (!removeFile.isEmpty())
            QVERIFY(QFile::remove(package.filePath(removeFile)));

        m_boxes.clear();
        auto dlg = MakeDialog(package.path(), FreePort(), m_boxes);
        CPort::Timeouts timeouts;
        timeouts.receiveMs = 500;
        dlg->Port().SetTimeouts(timeouts);
        ChooseLan(*dlg, "127.0.0.1", sim.TcpPort());
        QVERIFY(m_boxes.isEmpty()); // app_sw.bin is there: only Start picks the hardware's image
        Click(*dlg, CUpdateDlg::IDOK); // Start runs on the engine's thread

        QTRY_COMPARE_WITH_TIMEOUT(m_boxes.size(), 1, 30000);
        QCOMPARE(m_boxes[0].text, message);
        if (!message.startsWith("DIALOG"))
            QCOMPARE(m_boxes[0].icon, QMessageBox::Critical);
        VerifyIdleAndArmed(*dlg);
        QCOMPARE(dlg->Port().IsConnected(), connectionOpen);
    }

    // After a Start that talked to an instrument and failed, the armed road
    // follows that instrument: another client that fetches the whole package
    // does not end the dialog with success; the instrument itself does.
    void failedStartFollowsItsInstrument()
    {
        QTcpSocket probe;
        if (!probe.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0))
            QSKIP("127.0.0.2 is not usable on this machine");
        QTemporaryDir package;
        QVERIFY(SimProcess::MakeSample(package.path(), 1000));
        SimProcess sim;
        QVERIFY(sim.StartTcp({"--package", package.path(), "--model", "Morvex"}));
        m_boxes.clear();
        std::optional<CountingSource> counted; // outlives the dialog, whose engine watches it
        auto dlg = MakeDialog(package.path(), FreePort(), m_boxes);
        UpdateSession::Settings settings = dlg->Engine().GetSettings();
        counted.emplace(*settings.lanSource);
        settings.lanSource = &*counted;
        dlg->Engine().Configure(settings);
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        ChooseLan(*dlg, "127.0.0.1", sim.TcpPort());
        Click(*dlg, CUpdateDlg::IDOK);
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes.size(), 1, 30000);
        QCOMPARE(m_boxes[0].text, QStringLiteral("DIALOG CIncompatibleDlg"));
        VerifyIdleAndArmed(*dlg);
        QTRY_VERIFY(TheFileServer().IsActive());

        // Every file of the package, by a client from another address.
        const auto fetchAll = [&](const QString &from) {
            QStringList arguments{"--silent", "--show-error", "--interface", from, "--user", "vqx:vqx"};
            for (const char *file : {"gui.znc", "app_sw.bin", "NewVers", "fpga/digi_zf.hex", "fpga/frac_n.hex"})
                arguments << QStringLiteral("ftp://127.0.0.1:%1/%2").arg(TheFileServer().GetListeningPort()).arg(file)
                          << "--output" << "/dev/null";
            auto curl = std::make_unique<QProcess>();
            curl->start(QStringLiteral("curl"), arguments);
            return curl;
        };
        auto foreign = fetchAll(QStringLiteral("127.0.0.2"));
        QTRY_VERIFY_WITH_TIMEOUT(foreign->state() == QProcess::NotRunning, 30000);
        QCOMPARE(foreign->exitCode(), 0); // the server did send them all
        // The monitor has gone round twice since: it has seen whatever the server told it.
        const int rounds = counted->Rounds();
        QTRY_VERIFY_WITH_TIMEOUT(counted->Rounds() >= rounds + 2, 10000);
        QCOMPARE(m_boxes.size(), 1);
        QVERIFY(finished.isEmpty());

        // The instrument's own address: that is the update it waits for.
        auto instrument = fetchAll(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(m_boxes.size(), 2);
        QCOMPARE(m_boxes[1].text, QStringLiteral("Update successful       "));
        QTRY_VERIFY_WITH_TIMEOUT(instrument->state() == QProcess::NotRunning, 30000);
    }

    void echoWithoutOk()
    {
        ScriptedInstrument instrument({{"*IDN?", "Tavrin Instruments, Tavrin,100042,1.40"},
                                       {"SYST:COMM:ECH ON", "BUSY"}});
        QTemporaryDir package;
        QVERIFY(SimProcess::MakeSample(package.path(), 1000));
        m_boxes.clear();
        auto dlg = MakeDialog(package.path(), FreePort(), m_boxes);
        ChooseLan(*dlg, "127.0.0.1", instrument.Port());
        Click(*dlg, CUpdateDlg::IDOK);

        QTRY_COMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, ConnectionMessage("Tavrin"));
        VerifyIdleAndArmed(*dlg);
        // Sent once only, and nothing after it.
        QCOMPARE(instrument.Received(), (QList<QByteArray>{"*IDN?", "SYST:COMM:ECH ON"}));
        QVERIFY(!dlg->Port().IsConnected());
    }

    void nobodyListeningShowsTheLinkError()
    {
        QTemporaryDir package;
        QVERIFY(SimProcess::MakeSample(package.path(), 1000));
        m_boxes.clear();
        auto dlg = MakeDialog(package.path(), FreePort(), m_boxes);
        ChooseLan(*dlg, "127.0.0.1", FreePort());
        Click(*dlg, CUpdateDlg::IDOK);
        QTRY_COMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, QStringLiteral("Connect ERROR #111"));
        VerifyIdleAndArmed(*dlg);
    }

    void fileServerCannotStart()
    {
        QTemporaryDir package;
        QVERIFY(SimProcess::MakeSample(package.path(), 1000));
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::AnyIPv4, 0));
        SimProcess sim;
        QVERIFY(sim.StartTcp({"--package", package.path()}));

        m_boxes.clear();
        auto dlg = MakeDialog(package.path(), occupant.serverPort(), m_boxes);
        ChooseLan(*dlg, "127.0.0.1", sim.TcpPort()); // arming ignores the failure
        QVERIFY(m_boxes.isEmpty());
        QVERIFY(!TheFileServer().IsActive());
        Click(*dlg, CUpdateDlg::IDOK);

        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, QStringLiteral("Can't start FTP Server"));
        QCOMPARE(m_boxes[0].icon, QMessageBox::Critical);
        // Still idle: nothing locked, the instrument never addressed.
        QCOMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Close"));
        QVERIFY(dlg->Control(CUpdateDlg::IDOK)->isEnabled());
        QVERIFY(dlg->Control(CUpdateDlg::IDC_LAN)->isEnabled());
        QVERIFY(dlg->Port().Kind() != CPort::ConnTcp);
    }

    void cancelClearsTheServerAndRearmsAfterThePause()
    {
        QTemporaryDir package;
        QVERIFY(SimProcess::MakeSample(package.path(), 1000));
        SimProcess sim; // reboots but never fetches within the test
        QVERIFY(sim.StartTcp({"--package", package.path(), "--key-delay", "600000"}));
        m_boxes.clear();
        CUpdateDlg::Timings timings = ShortTimings();
        timings.lanResetWait = 1500ms;
        auto dlg = MakeDialog(package.path(), FreePort(), m_boxes, timings);
        ChooseLan(*dlg, "127.0.0.1", sim.TcpPort());
        Click(*dlg, CUpdateDlg::IDOK);
        QTRY_COMPARE_WITH_TIMEOUT(Text(*dlg, CUpdateDlg::IDC_STATIC_INFO), QStringLiteral("Press any key on the Tavrin to start update"), 30000);
        QVERIFY2(m_boxes.isEmpty(), m_boxes.isEmpty() ? "" : qPrintable(m_boxes[0].text));
        QVERIFY(!dlg->IsStarting());
        QCOMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Cancel"));
        QVERIFY(!dlg->Control(CUpdateDlg::IDOK)->isEnabled());
        QVERIFY(dlg->Port().IsConnected()); // the TCP connection stays open

        // The server has counted this client's bytes; Cancel clears them.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(TheFileServer().GetListeningPort()));
        QTRY_VERIFY(TheFileServer().GetBytesSent() > 0);

        // The window keeps painting (and taking input) through the pause: a timer of the GUI thread fires.
        int ticks = 0;
        bool stoppedDuringPause = false;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (++ticks == 3)
                stoppedDuringPause = !TheFileServer().IsActive();
        });
        ticker.start(100);
        QElapsedTimer clock;
        clock.start();
        Click(*dlg, CUpdateDlg::IDCANCEL);
        // The stop may still be on its way when the click returns: first the server goes, then it comes back.
        QTRY_VERIFY_WITH_TIMEOUT(!TheFileServer().IsActive(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(TheFileServer().IsActive(), 10000); // after the pause
        QVERIFY(clock.elapsed() >= 1500);
        QVERIFY(ticks >= 5);
        QVERIFY(stoppedDuringPause);
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, QStringLiteral("Cancel Update?"));
        QCOMPARE(TheFileServer().GetFilesSent(), 0);
        QVERIFY(!dlg->Port().IsConnected());
        VerifyIdleAndArmed(*dlg);
    }

    void serialAgainStopsTheMonitorAndTheServer()
    {
        QTemporaryDir package;
        QVERIFY(SimProcess::MakeSample(package.path(), 1000));
        m_boxes.clear();
        auto dlg = MakeDialog(package.path(), FreePort(), m_boxes);
        ChooseLan(*dlg, "127.0.0.1", 49200);
        QVERIFY(TheFileServer().IsActive());
        QTRY_VERIFY(dlg->IsWorkerBusy()); // the monitor has begun
        Click(*dlg, CUpdateDlg::IDC_SERIAL);
        QVERIFY(!TheFileServer().IsActive());
        QVERIFY(dlg->IsWorkerRunning()); // the serial worker now
        QCOMPARE(dlg->Connection(), 0);
    }

    void lanThenSerialAtOnceStopsTheServer()
    {
        // Before the monitor's thread has run its first step, the road is busy already.
        QTemporaryDir package;
        QVERIFY(SimProcess::MakeSample(package.path(), 1000));
        m_boxes.clear();
        auto dlg = MakeDialog(package.path(), FreePort(), m_boxes);
        for (int round = 0; round < 20; ++round) {
            Click(*dlg, CUpdateDlg::IDC_LAN);
            QVERIFY(TheFileServer().IsActive());
            Click(*dlg, CUpdateDlg::IDC_SERIAL);
            QVERIFY(!TheFileServer().IsActive());
        }
        QVERIFY(dlg->IsWorkerRunning());
        QCOMPARE(dlg->Connection(), 0);
    }

    // The monitor's size look-ups as the engine composes them: the package's
    // Update folder, letter case ignored, and the program's file server.
    void sizeHelpers()
    {
        QTemporaryDir package;
        QVERIFY(SimProcess::MakeSample(package.path(), 1000));
        const QString updateDir = UpdatePackage(package.path()).UpdateDir();
        RecordingFace face;
        RunReporter report(face);
        FileServerSource source;
        LanMonitor monitor(report, source, {}, [updateDir](const QString &n) { return LanMonitorFileSize::Query(updateDir, n); });
        QCOMPARE(monitor.ServedFileSize("gui.znc"), 1000);
        QCOMPARE(monitor.ServedFileSize("fpga/frac_n.hex"), 253);
        QCOMPARE(monitor.ServedFileSize("newvers"), 1000); // counted as 1000 whatever its size
        QCOMPARE(monitor.ServedFileSize("missing.bin"), 0);
        TheFileServer().ResetBytesSent();
        QCOMPARE(monitor.BytesIntoCurrentFile({"gui.znc", "app_h3.bin"}, 1), 0); // not below 0
        QCOMPARE(monitor.BytesIntoCurrentFile({"gui.znc"}, 7), 0);
    }
};

QTEST_MAIN(TestLanStart)
#include "tst_lan_start.moc"
