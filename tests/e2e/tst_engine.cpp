#include <QtTest>

#include "tests/e2e/EngineFixture.h"
#include "tests/e2e/TranscriptProbe.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace EngineFixture;

namespace {
const QString kSuccess = QStringLiteral("Update successful       ");
const QString kFileNotFound = QStringLiteral("File not found!\nCan't start update");
const QString kTimedOut = QStringLiteral("Connection timed out, aborting transfer");

// The file events of a whole update of the sample package, in the order of
// the update command (the order the simulator asks in), spelled as the package spells them.
QStringList FileEventsOfSample(int base, const QString &image, bool newVers = true)
{
    const int app = image == "app_H3.bin" ? base * 3 / 2 + 65 : image == "app_32.bin" ? base * 3 / 2 + 33 : base * 3 / 2 + 17;
    const QList<QPair<QString, int>> files = {{"gui.znc", base},
                                              {image, app},
                                              {"newvers", 64},
                                              {"fpga/digi_zf.hex", std::max(1, base / 2 / 0x400) * 0x400},
                                              {"fpga/frac_n.hex", base / 4 + 3}};
    QStringList events;
    for (const auto &[name, size] : files) {
        if (name == "newvers" && !newVers)
            continue;
        events << QStringLiteral("FileStarted %1 %2").arg(name).arg(size) << QStringLiteral("FileDone %1 %2").arg(name).arg(size);
    }
    return events;
}
} // namespace

// The update engine driven by a face without widgets, against the instrument
// simulator: whole updates on both roads, every failure row of Start with its
// message and the link's state, and the LAN totals for each image. The
// transcripts are the engine's own: this face records nothing of them.
class TestEngine : public QObject
{
    Q_OBJECT

    QTemporaryDir m_package;
    TranscriptProbe m_transcripts;
    static constexpr int kBase = 3000;

    static QString ReadFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<UpdateResult>();
        QVERIFY(SimProcess::MakeSample(m_package.path(), kBase));
        QVERIFY(m_transcripts.IsValid());
    }

    void productionTimings()
    {
        const UpdateSession::Timings timings;
        QCOMPARE(timings.rebootWait, 6000ms);
        QCOMPARE(timings.serialPoll, 500ms);
        QCOMPARE(timings.lanMonitor.transferPoll, 100ms);
    }

    void serialUpdate()
    {
        SerialSim serial;
        QVERIFY(serial.Start({"--package", m_package.path(), "--key-delay", "600"}));
        Rig rig(m_package.path());
        rig.engine->StartSerial({1, 57600});
        QTRY_COMPARE_WITH_TIMEOUT(rig.face.Finishes(), QList<UpdateResult>{UpdateResult::Succeeded}, 60000);
        QCOMPARE(rig.face.StartResults(), QList<UpdateResult>{UpdateResult::Succeeded});
        const QStringList calls = rig.face.Calls();
        QVERIFY(calls.indexOf("Status Rebooting Tavrin...") >= 0);
        QVERIFY(calls.indexOf("Status Rebooting Tavrin...") < calls.indexOf("Status Press any key on the Tavrin to start update"));
        QVERIFY(calls.indexOf("Status Press any key on the Tavrin to start update") < calls.indexOf("StartEnded Succeeded"));
        // Each file as the instrument asked for it, done when it asked for the next.
        QCOMPARE(rig.face.FileEvents(), FileEventsOfSample(kBase, "app_H3.bin"));
        QCOMPARE(rig.face.Questions().size(), 1);
        const RecordingFace::Question success = rig.face.Questions().first();
        QCOMPARE(success.text, kSuccess);
        QCOMPARE(success.kind, UpdateQuestion::Success);
        QCOMPARE(success.totalUpper, SampleTotal(kBase, "app_H3.bin"));
        QCOMPARE(success.totalPos, success.totalUpper);
        QCOMPARE(success.filePos, success.fileUpper);
        QTRY_VERIFY(!rig.engine->IsRunning());
        QVERIFY(!rig.engine->IsBusy());
        QVERIFY(!rig.engine->Port().IsConnected());
        QVERIFY(serial.sim.WaitForResult());
        QVERIFY2(serial.sim.Output().contains("RESULT ok files=5/5"), qPrintable(serial.sim.Output())); // byte for byte

        const QString transcript = ReadFile(rig.engine->TranscriptPath());
        QVERIFY(rig.engine->TranscriptPath().startsWith(m_transcripts.Folder()));
        QCOMPARE(TranscriptProbe::Lines(transcript, QStringLiteral("PEER")).size(), 5); // one request a file
        QVERIFY(transcript.contains(QLatin1String("NOTE    Press any key on the Tavrin to start update\n")));
        QVERIFY2(transcript.endsWith(QLatin1String("RESULT  succeeded\n")), qPrintable(transcript));
    }

    void lanUpdateTotals_data()
    {
        QTest::addColumn<QString>("hwid");
        QTest::addColumn<QString>("image");
        QTest::newRow("app_sw") << "1" << "app_sw.bin";
        QTest::newRow("app_32") << "3" << "app_32.bin";
        QTest::newRow("app_H3") << "5" << "app_H3.bin";
    }
    void lanUpdateTotals()
    {
        QFETCH(QString, hwid);
        QFETCH(QString, image);
        Rig rig(m_package.path());
        SimProcess sim;
        QVERIFY(sim.StartTcp(rig.LanSimArguments(m_package.path()) + QStringList{"--hwid", hwid}));
        // Armed first, as the dialog does: the monitor measures app_sw.bin then.
        rig.engine->ArmLan();
        QVERIFY(rig.engine->IsBusy());
        QVERIFY(TheFileServer().Start());
        rig.engine->StartLan({"127.0.0.1", sim.TcpPort()});
        QTRY_COMPARE_WITH_TIMEOUT(rig.face.Finishes(), QList<UpdateResult>{UpdateResult::Succeeded}, 60000);
        QCOMPARE(rig.face.StartResults(), QList<UpdateResult>{UpdateResult::Succeeded});
        QCOMPARE(rig.face.FileEvents(), FileEventsOfSample(kBase, image));
        const RecordingFace::Question success = rig.face.Questions().last();
        QCOMPARE(success.kind, UpdateQuestion::Success);
        QCOMPARE(success.text, kSuccess);
        QCOMPARE(success.totalUpper, SampleTotal(kBase, image));
        QCOMPARE(success.totalPos, success.totalUpper);
        QVERIFY(sim.WaitForResult());
        QVERIFY2(sim.Output().contains("RESULT ok files=5/5"), qPrintable(sim.Output()));
        QVERIFY(!rig.engine->IsBusy());
        QTRY_VERIFY(!rig.engine->IsRunning());
        QVERIFY(!rig.engine->Port().IsConnected());
    }

    // No Start: the armed road's transcript begins with the transfer of
    // whoever fetches, and a stop ends it.
    void armedRoadTranscript()
    {
        Rig rig(m_package.path());
        QVERIFY(TheFileServer().Start());
        const QStringList before = m_transcripts.Names();
        rig.engine->ArmLan();
        // The armed monitor counts from zero once it has measured the package; a
        // greeting sent before that is counted away, and this client says no more.
        QTRY_VERIFY_WITH_TIMEOUT(rig.face.Current().totalUpper > 0, 10000);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(TheFileServer().GetListeningPort()));
        // The server lives on this thread: the greeting comes while the loop runs.
        QTRY_VERIFY_WITH_TIMEOUT(client.bytesAvailable() > 0, 10000); // the monitor's transfer begins
        QTRY_COMPARE_WITH_TIMEOUT(m_transcripts.Added(before).size(), 1, 10000);
        const QString name = m_transcripts.Added(before).first();
        QVERIFY2(name.contains(QLatin1String("-lan")), qPrintable(name));
        client.write("USER vqx\r\nPASS s3cret\r\n");
        QTRY_VERIFY(TranscriptProbe::Lines(m_transcripts.Read(name), QStringLiteral("PEER")).contains("PASS ***"));
        rig.engine->Stop();
        const QString transcript = m_transcripts.Read(name);
        QVERIFY(transcript.contains(QLatin1String("NOTE    The instrument began a transfer on the armed road\n")));
        QVERIFY(transcript.contains(QLatin1String("PEER    USER vqx\n")));
        QVERIFY(!transcript.contains(QLatin1String("s3cret")));
        QVERIFY2(transcript.endsWith(QLatin1String("RESULT  stopped\n")), qPrintable(transcript));
        QCOMPARE(m_transcripts.Added(before).size(), 1);
    }

    void lanTotalsAfterAStallAndAFreshAttempt()
    {
        const CServerTimings serverTimings = TheFileServer().GetTimings();
        CServerTimings quick = serverTimings;
        quick.retrPauseMs = 100;
        TheFileServer().SetTimings(quick);
        UpdateSession::Timings timings = Rig::Short();
        timings.lanMonitor.transferPoll = 20ms;
        timings.lanMonitor.stallPolls = 25;
        Rig rig(m_package.path(), timings);
        QVERIFY(TheFileServer().Start());

        SimProcess stalling; // an H3 instrument that goes quiet before its third file
        QVERIFY(stalling.StartTcp(rig.LanSimArguments(m_package.path()) +
                                  QStringList{"--fault", "stall", "--fault-at", "3", "--stall-seconds", "600"}));
        rig.engine->StartLan({"127.0.0.1", stalling.TcpPort()});
        QTRY_VERIFY_WITH_TIMEOUT(!rig.face.Questions().isEmpty(), 30000);
        QCOMPARE(rig.face.Questions().first().text, kTimedOut);
        QCOMPARE(rig.face.Questions().first().kind, UpdateQuestion::Stall);
        QVERIFY(rig.face.Has("Stalled"));
        QVERIFY(rig.engine->IsBusy()); // the monitor watches on
        stalling.Terminate();

        SimProcess fresh; // another generation: app_32.bin this time
        QVERIFY(fresh.StartTcp(rig.LanSimArguments(m_package.path()) + QStringList{"--hwid", "3"}));
        rig.face.Clear();
        rig.engine->StartLan({"127.0.0.1", fresh.TcpPort()});
        QTRY_COMPARE_WITH_TIMEOUT(rig.face.Finishes(), QList<UpdateResult>{UpdateResult::Succeeded}, 60000);
        const RecordingFace::Question success = rig.face.Questions().last();
        QCOMPARE(success.text, kSuccess);
        QCOMPARE(success.totalUpper, SampleTotal(kBase, "app_32.bin"));
        QCOMPARE(success.totalPos, success.totalUpper);
        QVERIFY(fresh.WaitForResult());
        QVERIFY2(fresh.Output().contains("RESULT ok files=5/5"), qPrintable(fresh.Output()));
        TheFileServer().SetTimings(serverTimings);
    }

    // The instrument fetches the whole package while the monitor sleeps
    // through one long poll: every file is still told once, in its order,
    // from the file server's own notices.
    void lanFilesFasterThanThePoll()
    {
        UpdateSession::Timings timings = Rig::Short();
        timings.lanMonitor.transferPoll = 8s; // longer than the whole transfer
        Rig rig(m_package.path(), timings);
        QVERIFY(TheFileServer().Start());
        SimProcess sim;
        QVERIFY(sim.StartTcp(rig.LanSimArguments(m_package.path())));
        rig.engine->StartLan({"127.0.0.1", sim.TcpPort()});
        // The file server answers on this thread: wait with the event loop running.
        QTRY_VERIFY_WITH_TIMEOUT(sim.HasFinished(), 60000);
        QVERIFY2(sim.Output().contains("RESULT ok files=5/5"), qPrintable(sim.Output()));
        QTRY_COMPARE_WITH_TIMEOUT(rig.face.Finishes(), QList<UpdateResult>{UpdateResult::Succeeded}, 60000);
        QCOMPARE(rig.face.FileEvents(), FileEventsOfSample(kBase, "app_H3.bin"));
        QCOMPARE(rig.face.QuestionsOf(UpdateQuestion::Success), 1);
    }

    // The instrument pauses before its second file, drops its session and
    // fetches everything again on a new login: before the monitor calls it a
    // stall (a fresh attempt) or after (the stall box answered at once).
    // Success comes only once the restarted attempt has every file.
    void lanSuccessOnlyFromTheRestartedAttempt_data()
    {
        QTest::addColumn<bool>("stallFirst");
        QTest::newRow("restart within the stall time") << false;
        QTest::newRow("restart after the stall") << true;
    }
    void lanSuccessOnlyFromTheRestartedAttempt()
    {
        QFETCH(bool, stallFirst);
        UpdateSession::Timings timings = Rig::Short();
        if (stallFirst) {
            timings.lanMonitor.transferPoll = 20ms;
            timings.lanMonitor.stallPolls = 25; // half a second without a byte
        }
        Rig rig(m_package.path(), timings);
        QVERIFY(TheFileServer().Start());
        SimProcess sim;
        QVERIFY(sim.StartTcp(rig.LanSimArguments(m_package.path()) +
                             QStringList{"--fault", "stall-restart", "--fault-at", "2", "--stall-seconds", "3"}));
        rig.engine->StartLan({"127.0.0.1", sim.TcpPort()});
        QTRY_COMPARE_WITH_TIMEOUT(rig.face.Finishes(), QList<UpdateResult>{UpdateResult::Succeeded}, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(sim.HasFinished(), 60000);
        QVERIFY2(sim.Output().contains("RESULT ok files=5/5"), qPrintable(sim.Output()));

        const QStringList calls = rig.face.Calls();
        const QString restart = stallFirst ? QStringLiteral("Stalled") : QStringLiteral("FreshAttempt");
        QCOMPARE(rig.face.Matching(restart).size(), 1);
        QCOMPARE(rig.face.Has(stallFirst ? QStringLiteral("FreshAttempt") : QStringLiteral("Stalled")), false);
        QCOMPARE(rig.face.QuestionsOf(UpdateQuestion::Stall), stallFirst ? 1 : 0);
        // Before the restart: the first file only. After it: the whole package, then success.
        const int at = int(calls.indexOf(restart));
        QStringList before, after;
        for (const QString &line : calls.mid(0, at))
            if (line.startsWith("FileDone "))
                before << line;
        for (const QString &line : calls.mid(at))
            if (line.startsWith("FileStarted ") || line.startsWith("FileDone "))
                after << line;
        QCOMPARE(before, FileEventsOfSample(kBase, "app_H3.bin").mid(1, 1));
        QCOMPARE(after, FileEventsOfSample(kBase, "app_H3.bin"));
        QVERIFY(calls.indexOf(QStringLiteral("Asked Success ") + kSuccess) > rig.face.LastIndexOf("FileDone "));
    }

    // Every row of Start's failure table on both roads: the message, the
    // result (a face resets its display by it), and the link closed afterwards.
    void failures_data()
    {
        QTest::addColumn<bool>("lan");
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QString>("removeFile");
        QTest::addColumn<QString>("message"); // "DIALOG" for the incompatibility dialog
        QTest::addColumn<UpdateResult>("result");
        const QStringList noIdentity{"--idn", "Tavrin Instruments Tavrin"};
        const QStringList morvex{"--model", "Morvex"};
        const QStringList hwidErr{"--model", "Orvan", "--hwid", "ERR", "--hwid-quoted", "--hwid-crlf"};
        for (const bool lan : {false, true}) {
            const char *road = lan ? "LAN" : "serial";
            QTest::addRow("%s identity without two commas", road)
                << lan << noIdentity << "" << ConnectionMessage("Tavrin") << UpdateResult::NotConnected;
            QTest::addRow("%s Morvex instrument, Tavrin package", road)
                << lan << morvex << "" << "DIALOG" << UpdateResult::Incompatible;
            QTest::addRow("%s hardware id ERR names the instrument's model", road)
                << lan << hwidErr << "" << ConnectionMessage("Orvan") << UpdateResult::HardwareIdFailed;
            QTest::addRow("%s package file missing (link closed all the same)", road)
                << lan << QStringList{} << "Update/app_H3.bin" << kFileNotFound << UpdateResult::PackageIncomplete;
        }
        QTest::newRow("serial echo acknowledged only at the fifth send")
            << false << QStringList{"--echo-after", "5"} << "" << ConnectionMessage("Tavrin") << UpdateResult::NotConnected;
        QTest::newRow("LAN echo never answered: the link's time-out")
            << true << QStringList{"--echo", "never"} << "" << QStringLiteral("Receive timeout ERROR #110")
            << UpdateResult::LinkError;
    }
    void failures()
    {
        QFETCH(bool, lan);
        QFETCH(QStringList, simArguments);
        QFETCH(QString, removeFile);
        QFETCH(QString, message);
        QFETCH(UpdateResult, result);

        QTemporaryDir package;
        QVERIFY(SimProcess::MakeSample(package.path(), 1000));
        if (!removeFile.isEmpty())
            QVERIFY(QFile::remove(package.filePath(removeFile)));
        Rig rig(package.path());
        SerialSim serial;
        SimProcess tcp;
        if (lan) {
            QVERIFY(tcp.StartTcp(QStringList{"--package", package.path()} + simArguments));
            CPort::Timeouts timeouts;
            timeouts.receiveMs = 500;
            rig.engine->Port().SetTimeouts(timeouts);
            rig.engine->StartLan({"127.0.0.1", tcp.TcpPort()});
        } else {
            QVERIFY(serial.Start(QStringList{"--package", package.path()} + simArguments));
            rig.engine->StartSerial({1, 57600});
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.face.StartResults(), QList<UpdateResult>{result}, 30000);
        // The failure and what was shown end the transcript.
        const QString transcript = ReadFile(rig.engine->TranscriptPath());
        const QString outcome = QStringLiteral("RESULT  ") + TranscriptRecorder::OutcomeText(result) + QStringLiteral(": ");
        QVERIFY2(transcript.contains(outcome + (message == "DIALOG" ? QStringLiteral("Incompatible package")
                                                                    : UpdateTranscript::Escape(message))),
                 qPrintable(transcript));
        QCOMPARE(rig.face.Questions().size(), 1);
        if (message == "DIALOG") {
            QCOMPARE(rig.face.Questions().first().kind, UpdateQuestion::Incompatible);
        } else {
            QCOMPARE(rig.face.Questions().first().text, message);
            QCOMPARE(rig.face.Questions().first().kind, UpdateQuestion::Error);
        }
        QCOMPARE(rig.face.FinishErrors(), lan ? QStringList() : QStringList{rig.face.Questions().first().text});
        if (lan) {
            // The road stays armed: the monitor goes on watching.
            QVERIFY(rig.engine->IsRunning());
            QVERIFY(rig.engine->IsBusy());
            QVERIFY(rig.face.Finishes().isEmpty());
            rig.engine->Stop();
        } else {
            QTRY_VERIFY(!rig.engine->IsRunning());
            QCOMPARE(rig.face.Finishes(), QList<UpdateResult>{result});
        }
        QVERIFY(!rig.engine->Port().IsConnected());
        QVERIFY(!rig.face.Calls().contains("Status Rebooting Tavrin..."));
    }

    void linkFailureShowsTheExceptionText()
    {
        setenv("TAVRIN_COM1", "/nonexistent/tty", 1);
        Rig rig(m_package.path());
        rig.engine->StartSerial({1, 57600});
        QTRY_COMPARE(rig.face.StartResults(), QList<UpdateResult>{UpdateResult::LinkError});
        QCOMPARE(rig.face.Questions().first().text, QStringLiteral("Error: invalid_handle_value\n ERROR #2"));
        QTRY_VERIFY(!rig.engine->IsRunning());
        QVERIFY(!rig.engine->Port().IsConnected());
    }

    void lanWithoutListenerShowsTheLinkError()
    {
        Rig rig(m_package.path());
        rig.engine->StartLan({"127.0.0.1", FreePort()});
        QTRY_COMPARE(rig.face.StartResults(), QList<UpdateResult>{UpdateResult::LinkError});
        QCOMPARE(rig.face.Questions().first().text, QStringLiteral("Connect ERROR #111"));
        // The road stays armed: the monitor watches on.
        QTRY_VERIFY(rig.engine->IsBusy());
        QVERIFY(rig.face.Finishes().isEmpty());
    }
};

QTEST_MAIN(TestEngine)
#include "tst_engine.moc"
