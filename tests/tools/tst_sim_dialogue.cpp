// The program's own link and command dialogue against the simulated
// instrument, over its pseudo-terminal and over TCP: both sides must agree on
// every exchange up to the reboot.
#include "link/CPort.h"
#include "instrument/InstrumentDialogue.h"
#include "tools/instrument-sim/InstrumentSim.h"
#include "release/PackageFiles.h"

#include <QSignalSpy>
#include <QTest>

#include <thread>

namespace {

// The starting values mark steps that did not run: a serial run leaves echoOnce false and
// identitySends at -1, a LAN run leaves echoSends at -1. After an exception, the fields of the
// later steps keep them too.
struct PcOutcome
{
    QString model;
    int echoSends = -1;
    bool echoOnce = false;
    QString hardwareId;
    QString image; // chosen from the hardware id
    int identitySends = -1;
    int updateSends = -1;
    QString error;
};

// Runs the PC's side of Start (blocking calls) on its own thread.
PcOutcome RunPcSide(bool serial, const QString &device, quint16 tcpPort)
{
    PcOutcome out;
    CPort port;
    InstrumentDialogue dialogue(port, [](int) {});
    try {
        if (serial) {
            // Must be set before OpenSerial, since this variable is what points COM1 at the
            // simulator's pseudo-terminal.
            qputenv("TAVRIN_COM1", device.toLocal8Bit());
            port.OpenSerial(1, 57600, 8, 0, 0);
        } else {
            port.ConnectTcp(QStringLiteral("127.0.0.1"), tcpPort);
        }
        out.model = dialogue.QueryModel();
        if (serial)
            out.echoSends = dialogue.SetEcho(QStringLiteral("ON"));
        else
            out.echoOnce = dialogue.SetEchoOnce();
        out.hardwareId = dialogue.QueryHardwareId();
        const UpdateRoad road = serial ? UpdateRoad::Serial : UpdateRoad::Lan;
        // Needs the hardware id from the step before. It returns the command to send and fills
        // out.image with the image chosen, so the test can check the choice apart from the
        // exchange.
        const QString command = SelectAppImage(out.hardwareId, road, out.image);
        if (!serial)
            out.identitySends = dialogue.SendHostIdentity();
        out.updateSends = dialogue.SendUpdateCommand(command.toLatin1());
        port.Close();
    } catch (const CPortException &e) {
        // An exception that leaves a std::thread's function ends the whole process, so a link
        // error is handed back as text for the test to report.
        out.error = e.GetErrorMessage();
    }
    return out;
}

} // namespace

class TestSimDialogue : public QObject
{
    Q_OBJECT
private slots:
    void conversation_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<QString>("hwid");
        QTest::addColumn<QString>("image");
        QTest::newRow("serial, H3 hardware") << true << "5" << "app_H3.bin";
        QTest::newRow("serial, 32-bit hardware") << true << "3" << "app_32.bin";
        QTest::newRow("lan, H3 hardware") << false << "5" << "app_H3.bin";
        QTest::newRow("lan, old hardware") << false << "1" << "app_sw.bin";
    }

    void conversation()
    {
        QFETCH(bool, serial);
        QFETCH(QString, hwid);
        QFETCH(QString, image);

        SimConfig config;
        config.listenPort = 0;
        config.hwid = hwid;
        config.hwidQuoted = true;
        config.hwidCrLf = true;
        // 600000 ms is ten minutes, far beyond the 60 s the test waits below, so the run ends
        // before the delay does.
        config.keyDelayMs = 600000; // the file transfer is not part of this test
        InstrumentSim sim(config);
        QString error;
        QVERIFY2(sim.Start(&error), qPrintable(error));

        QStringList transcript;
        // With this as context the lambda runs on the test's thread, so transcript needs no lock.
        connect(&sim, &InstrumentSim::transcript, this, [&](const QString &t) { transcript << t; });

        PcOutcome out;
        bool done = false;
        // The PC's calls block, while the simulator needs this thread's event loop to answer them.
        // Run on one thread, each side would wait for the other.
        std::thread pc([&] {
            out = RunPcSide(serial, sim.PtyPath(), sim.TcpPort());
            // Posted to the test's thread instead of set directly, so the plain bool is written
            // and read on one thread only.
            QMetaObject::invokeMethod(this, [&] { done = true; }, Qt::QueuedConnection);
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        pc.join();

        QVERIFY2(out.error.isEmpty(), qPrintable(out.error));
        QCOMPARE(out.model, QStringLiteral("Tavrin"));
        // Echo over serial must take exactly one send, while the identity and the update command
        // below may take one to four.
        if (serial)
            QCOMPARE(out.echoSends, 1);
        else
            QVERIFY(out.echoOnce);
        QCOMPARE(out.hardwareId, hwid);
        QCOMPARE(out.image, image);
        if (!serial)
            QVERIFY(out.identitySends >= 1 && out.identitySends < 5);
        QVERIFY(out.updateSends >= 1 && out.updateSends < 5);
        const QString all = transcript.join(QLatin1Char('\n'));
        QVERIFY2(all.contains(QStringLiteral("REBOOT")), qPrintable(all));
        QVERIFY2(!all.contains(QStringLiteral("ERR")), qPrintable(all));
        sim.Stop();
    }
};

// Gives the test a QCoreApplication, and so an event loop, without needing a display.
QTEST_GUILESS_MAIN(TestSimDialogue)
#include "tst_sim_dialogue.moc"
