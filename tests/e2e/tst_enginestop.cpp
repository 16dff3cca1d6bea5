#include <QtTest>

#include "tests/e2e/StopScenarios.h"

#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace StopScenarios;

// A stop request inside every wait of an update, on both roads: the engine
// is idle again within half a second, its link is closed, nothing more
// reaches the face, and a whole update then succeeds on the same engine.
class TestEngineStop : public QObject
{
    Q_OBJECT

    QTemporaryDir m_package;

private slots:
    void initTestCase()
    {
        QVERIFY(SimProcess::MakeSample(m_package.path(), 1000));
    }

    void stopInsideEveryWait_data()
    {
        QTest::addColumn<int>("index");
        const QList<Scenario> scenarios = All();
        for (int k = 0; k < scenarios.size(); ++k)
            QTest::newRow(scenarios[k].name) << k;
    }
    void stopInsideEveryWait()
    {
        QFETCH(int, index);
        const Scenario scenario = All().at(index);
        Rig rig(m_package.path(), Production());

        const double stopMs = StopInside(scenario, rig, m_package.path());
        QVERIFY2(stopMs >= 0, "the wait was never reached");
        QVERIFY2(stopMs < 500, qPrintable(QStringLiteral("Stop took %1 ms").arg(stopMs)));
        QVERIFY(!rig.engine->IsRunning());
        QVERIFY(!rig.engine->IsBusy());
        QVERIFY(!rig.engine->Port().IsConnected());
        // Nothing of the stopped run reaches the face any more.
        const int calls = rig.face.Calls().size();
        DeliverPending();
        QCOMPARE(rig.face.Calls().size(), calls);

        // The same engine then carries a whole update.
        rig.face.HoldQuestions(false);
        rig.face.Clear();
        UpdateSession::Settings settings = rig.engine->GetSettings();
        settings.timings = Rig::Short();
        rig.engine->Configure(settings);
        SerialSim serial;
        SimProcess tcp;
        if (scenario.lan) {
            QVERIFY(TheFileServer().Start());
            QVERIFY(tcp.StartTcp(rig.LanSimArguments(m_package.path())));
            rig.engine->StartLan({"127.0.0.1", tcp.TcpPort()});
        } else {
            QVERIFY(serial.Start({"--package", m_package.path(), "--key-delay", "600"}));
            rig.engine->StartSerial({1, 57600});
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.face.Finishes(), QList<UpdateResult>{UpdateResult::Succeeded}, 60000);
        SimProcess &sim = scenario.lan ? tcp : serial.sim;
        QVERIFY(sim.WaitForResult());
        QVERIFY2(sim.Output().contains("RESULT ok files=5/5"), qPrintable(sim.Output()));
    }
};

QTEST_MAIN(TestEngineStop)
#include "tst_enginestop.moc"
