// The LAN road between the program's own pieces and the simulated instrument:
// the link sends the FTP update command over TCP, the instrument reboots and
// fetches the whole release from the program's file server, passive and
// active, and checks every file byte for byte.
#include "fileserver/CFileServer.h"
#include "link/CPort.h"
#include "instrument/InstrumentDialogue.h"
#include "tools/instrument-sim/InstrumentSim.h"
#include "release/PackageFiles.h"
#include "tools/instrument-sim/SamplePackage.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

// Runs one complete update for each FTP mode, with the simulator, the file server and the PC's
// link all in this process.
class TestSimLan : public QObject
{
    Q_OBJECT
private slots:
    void update_data()
    {
        QTest::addColumn<bool>("active");
        QTest::newRow("passive") << false;
        QTest::newRow("active") << true;
    }

    void update()
    {
        QFETCH(bool, active);
        QTemporaryDir package;
        QString error;
        QVERIFY2(SamplePackage::Write(package.path(), 3000, &error), qPrintable(error));

        CFileServer server;
        // Port 0 lets the system pick a free port. The real number is known only after Start, so
        // the server has to run before ftpPort is filled in below.
        server.SetPort(0);
        server.SetHomeFolder(package.path() + QStringLiteral("/Update"));
        CServerTimings timings = server.GetTimings();
        timings.retrPauseMs = 1;
        server.SetTimings(timings);
        QVERIFY(server.Start());

        SimConfig config;
        config.listenPort = 0;
        config.pty = false;
        config.keyDelayMs = 10;
        config.packageDir = package.path();
        config.ftpHost = QStringLiteral("127.0.0.1");
        config.ftpPort = quint16(server.GetListeningPort());
        config.ftpActive = active;
        InstrumentSim sim(config);
        QVERIFY2(sim.Start(&error), qPrintable(error));
        // Created before the PC's thread starts, so the end of the update cannot slip past
        // unrecorded.
        QSignalSpy finished(&sim, &InstrumentSim::finished);

        int updateSends = -1;
        QString linkError;
        // The link calls block, so they get a thread of their own while finished.wait below runs
        // the event loop for the simulator. The port is created inside, so it closes with the
        // thread and its exceptions are caught there.
        std::thread pc([&] {
            try {
                CPort port;
                InstrumentDialogue dialogue(port, [](int) {});
                port.ConnectTcp(QStringLiteral("127.0.0.1"), sim.TcpPort());
                QString image;
                const QString command = SelectAppImage(dialogue.QueryHardwareId(), UpdateRoad::Lan, image);
                dialogue.SendHostIdentity();
                updateSends = dialogue.SendUpdateCommand(command.toLatin1());
            } catch (const CPortException &e) {
                linkError = e.GetErrorMessage();
            }
        });
        QVERIFY(finished.wait(60000));
        // The join also makes updateSends and linkError, written by the other thread, valid to
        // read here without a lock.
        pc.join();

        QVERIFY2(linkError.isEmpty(), qPrintable(linkError));
        QVERIFY(updateSends >= 1 && updateSends < 5);
        QCOMPARE(finished.at(0).at(0).toInt(), int(InstrumentSim::ExitSuccess));
        // Five of five is the whole package; the summary line is printed if the check fails.
        QVERIFY2(sim.SummaryLine().startsWith(QStringLiteral("RESULT ok files=5/5")), qPrintable(sim.SummaryLine()));
        // The server may count its last file slightly after the instrument reports its end, so the
        // comparison is retried for a few seconds instead of made once.
        QTRY_COMPARE(server.GetFilesSent(), 5);
        QVERIFY(server.GetBytesSent() > 0);
        server.Stop();
    }
};

QTEST_GUILESS_MAIN(TestSimLan)
#include "tst_sim_lan.moc"
