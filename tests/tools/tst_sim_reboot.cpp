// The simulated instrument's identity options and its reboot after an update.
#include "tests/support/LanUpdateFixture.h"
#include "tools/instrument-sim/SimOptions.h"

#include <QTcpSocket>

#include <future>

namespace {

// "*IDN?" on the command port from a thread of its own, while this thread's
// event loop runs the simulator: the reply, or "" when the port refuses.
QByteArray AskIdentity(quint16 port)
{
    // The async policy matters: a deferred call would never report ready to the polling loop
    // below, which would then spin forever. The socket is created inside the lambda because it
    // must be used on the thread that owns it; its waitFor calls need no event loop there.
    std::future<QByteArray> reply = std::async(std::launch::async, [port] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write("*IDN?\n");
        // A reply can arrive in pieces, so it reads on until a whole line is there. Each wait has
        // its own 5 s limit, and running out also gives the empty reply.
        while (!socket.canReadLine()) {
            if (!socket.waitForReadyRead(5000))
                return QByteArray();
        }
        return socket.readLine().trimmed();
    });
    // Looks without waiting, then handles events for up to 10 ms. Calling get at once would block
    // the thread the simulator runs on, and the question would time out.
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return reply.get();
}

} // namespace

class TestSimReboot : public QObject
{
    Q_OBJECT
private slots:
    void options_data()
    {
        // The defaults row shows what the other rows fall back on: serial 100042, firmware 1.40
        // and -1 for a reboot time that was not given. The fault travels as an int, so the enum
        // needs no metatype.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<int>("rebootSeconds");
        QTest::addColumn<int>("fault");
        QTest::newRow("defaults") << QStringList{} << "100042" << "1.40" << -1 << int(SimFault::None);
        QTest::newRow("identity") << QStringList{"--serial", "SN-7", "--firmware", "V2.0"} << "SN-7" << "V2.0" << -1
                                  << int(SimFault::None);
        QTest::newRow("long serial option") << QStringList{"--serial-number", "9"} << "9" << "1.40" << -1
                                            << int(SimFault::None);
        QTest::newRow("reboot") << QStringList{"--reboot-seconds", "0"} << "100042" << "1.40" << 0 << int(SimFault::None);
        QTest::newRow("keep-version") << QStringList{"--reboot-seconds", "30", "--fault", "keep-version"} << "100042"
                                      << "1.40" << 30 << int(SimFault::KeepVersion);
        QTest::newRow("no-return") << QStringList{"--reboot-seconds", "5", "--fault", "no-return"} << "100042"
                                   << "1.40" << 5 << int(SimFault::NoReturn);
    }

    void options()
    {
        QFETCH(QStringList, arguments);
        SimOptions options;
        QString error;
        QVERIFY2(options.Parse(QStringList{QStringLiteral("sim")} + arguments, &error), qPrintable(error));
        // QTEST compares with the named column of the current row, which is why these columns are
        // not fetched first.
        QTEST(options.Config().serialNumber, "serial");
        QTEST(options.Config().firmware, "firmware");
        QTEST(options.Config().rebootSeconds, "rebootSeconds");
        QTEST(int(options.Config().fault), "fault");
    }

    void badOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The configuration holds -1 when the option is absent, but typing -1 is refused. The
        // limit row is one second over a day: 24 * 3600 = 86400, so 86401 fails.
        QTest::newRow("negative reboot") << QStringList{"--reboot-seconds", "-1"};
        QTest::newRow("reboot not a number") << QStringList{"--reboot-seconds", "soon"};
        QTest::newRow("reboot too long") << QStringList{"--reboot-seconds", "86401"};
        QTest::newRow("unknown fault") << QStringList{"--fault", "keep-versions"};
    }

    void badOptions()
    {
        QFETCH(QStringList, arguments);
        SimOptions options;
        QString error;
        QVERIFY(!options.Parse(QStringList{QStringLiteral("sim")} + arguments, &error));
        // A refusal must come with a message, not just a false return.
        QVERIFY(!error.isEmpty());
    }

    void identityCarriesSerialAndFirmware()
    {
        SimConfig config;
        config.serialNumber = QStringLiteral("SN-7");
        config.firmware = QStringLiteral("V2.0");
        // Asks the responder directly, without starting a simulator, so the reply still has its
        // line feed; AskIdentity trims it off.
        ScpiResponder responder(config);
        QCOMPARE(responder.Respond("*IDN?\n"), QByteArray("Tavrin Instruments, Tavrin,SN-7,V2.0\n"));
    }

    // Silent while it reboots, then back with the release's version (or the old one).
    void rebootThenBack_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QByteArray>("firmware");
        QTest::newRow("new version") << int(SimFault::None) << QByteArray("1.50");
        QTest::newRow("keep-version") << int(SimFault::KeepVersion) << QByteArray("1.40");
    }

    void rebootThenBack()
    {
        QFETCH(int, fault);
        LanUpdateFixture fixture;
        QVERIFY(fixture.Start(1, SimFault(fault)));
        QCOMPARE(AskIdentity(fixture.CommandPort()), QByteArray("Tavrin Instruments, Tavrin,100042,1.40"));
        // Both spies are attached before the update starts, so a signal sent while Update runs is
        // counted too.
        QSignalSpy back(&fixture.Sim(), &InstrumentSim::back);
        QSignalSpy finished(&fixture.Sim(), &InstrumentSim::finished);
        QVERIFY(fixture.Update());
        QVERIFY2(fixture.Sim().SummaryLine().startsWith(QStringLiteral("RESULT ok")), qPrintable(fixture.Sim().SummaryLine()));
        // Has to come between the end of the update and the back signal; once the instrument is
        // back the port answers again.
        QCOMPARE(AskIdentity(fixture.CommandPort()), QByteArray()); // refused while it reboots
        QVERIFY(back.wait(20000));
        QFETCH(QByteArray, firmware);
        QCOMPARE(back.at(0).at(0).toString().toLatin1(), firmware);
        // The serial number must be the same as before the update; only the firmware field may
        // differ, and with keep-version not even that.
        QCOMPARE(AskIdentity(fixture.CommandPort()), "Tavrin Instruments, Tavrin,100042," + firmware);
        // It stays up until told to stop, and then ends with the update's result.
        QCOMPARE(finished.count(), 0);
        fixture.Sim().Stop();
        // Checked right after Stop with no event loop in between, so Stop must send finished
        // before it returns.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(InstrumentSim::ExitSuccess));
    }

    void noReturnStaysAway()
    {
        LanUpdateFixture fixture;
        QVERIFY(fixture.Start(0, SimFault::NoReturn));
        QSignalSpy back(&fixture.Sim(), &InstrumentSim::back);
        QVERIFY(fixture.Update());
        // Waiting the full 1.5 s without the signal is the pass here. The identity check after it
        // shows that the port still refuses as well, not merely that no signal came.
        QVERIFY(!back.wait(1500));
        QCOMPARE(AskIdentity(fixture.CommandPort()), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestSimReboot)
#include "tst_sim_reboot.moc"
