#include <QtTest>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>

#include "CliRun.h"
#include "SimProcess.h"

// Whole updates through the real tavrin-update against the instrument
// simulator, as a script runs them: stdin and stdout are pipes.
class TestCliUpdate : public QObject
{
    Q_OBJECT

    static constexpr int kBase = 20000; // sample file size: a serial update of some seconds

    QTemporaryDir m_package;
    QTemporaryDir m_state;

    void StartCli(QProcess &cli, const QStringList &arguments)
    {
        CliTest::StartCli(cli, arguments + QStringList{"--release", m_package.path()}, m_state.path());
        QVERIFY(cli.waitForStarted());
    }

    // Runs tavrin-update to its end; its exit code (-1 for a crash or a hang).
    int RunCli(const QStringList &arguments, QByteArray &out, QByteArray &err)
    {
        QProcess cli;
        StartCli(cli, arguments);
        return CliTest::RunToEnd(cli, 90000, out, err);
    }

    static QList<QJsonObject> Events(const QByteArray &out) { return CliTest::JsonEvents(out); }

    static QStringList EventNames(const QList<QJsonObject> &events, const QString &type, const QString &field)
    {
        QStringList names;
        for (const QJsonObject &event : events)
            if (event.value(QStringLiteral("event")).toString() == type)
                names << event.value(field).toString();
        return names;
    }

    // LAN simulator arguments for the file server on ftpPort; extra after them.
    QStringList LanSim(int ftpPort, const QStringList &extra = {}) const
    {
        return QStringList{"--package", m_package.path(), "--ftp-host", "127.0.0.1", "--ftp-port",
                           QString::number(ftpPort), "--key-delay", "1000"}
            + extra;
    }

    // The checks of a finished update: every event is JSON with the schema, the
    // files arrived in order, the result comes last and once, the transcript names each file.
    void CheckUpdateStream(const QByteArray &out, const QStringList &files, bool lanRoad)
    {
        const QList<QJsonObject> events = Events(out);
        QVERIFY2(!events.isEmpty(), out.constData());
        for (const QJsonObject &event : events) {
            QCOMPARE(event.value(QStringLiteral("schema")).toInt(), 1);
            QVERIFY(!event.value(QStringLiteral("event")).toString().isEmpty());
        }
        QCOMPARE(EventNames(events, "result", "event").size(), 1);
        const QJsonObject result = events.last();
        QCOMPARE(result.value(QStringLiteral("event")).toString(), QStringLiteral("result"));
        QCOMPARE(result.value(QStringLiteral("exit_code")).toInt(), 0);
        QCOMPARE(EventNames(events, "model", "model"), QStringList{"Tavrin"});
        QCOMPARE(EventNames(events, "image_chosen", "image"), QStringList{"app_H3.bin"});
        // Each file as it arrived, in the order the instrument asked for them,
        // spelled as the package spells it, on both roads.
        QCOMPARE(EventNames(events, "file_done", "file"), files);
        QCOMPARE(EventNames(events, "file_started", "file"), files);
        Q_UNUSED(lanRoad);
        QVERIFY(EventNames(events, "status", "text").contains("Press any key on the Tavrin to start update"));

        const QString transcript = CliTest::Slurp(result.value(QStringLiteral("transcript")).toString());
        QVERIFY2(transcript.contains(QLatin1String("RESULT  succeeded")), qPrintable(transcript));
        QVERIFY(transcript.contains(QLatin1String("SEND    *IDN?")));
        for (const char *file : {"gui.znc", "app_H3.bin", "newvers", "fpga/digi_zf.hex", "fpga/frac_n.hex"})
            QVERIFY2(transcript.contains(QLatin1String("PACKAGE ") + QLatin1String(file)), file);
        for (const QString &file : files)
            QVERIFY2(transcript.contains(file, Qt::CaseInsensitive), qPrintable(file));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_package.isValid() && m_state.isValid());
        QVERIFY(SimProcess::MakeSample(m_package.path(), kBase));
    }

    // An instrument that skips the version file: the stream names the four
    // files it fetched, each once, and never newvers.
    void lanFourFiles()
    {
        const int ftpPort = CliTest::FreePort();
        SimProcess sim;
        QVERIFY(sim.StartTcp(LanSim(ftpPort, {"--fault", "four-files"})));
        QByteArray out, err;
        const int code = RunCli({"lan", "--host", "127.0.0.1", "--port", QString::number(sim.TcpPort()), "--ftp-port",
                                 QString::number(ftpPort), "--json"},
                                out, err);
        QVERIFY(sim.WaitForResult());
        QCOMPARE(sim.ExitCode(), 0);
        QCOMPARE(code, 0);
        const QList<QJsonObject> events = Events(out);
        const QStringList fetched{"gui.znc", "app_H3.bin", "fpga/digi_zf.hex", "fpga/frac_n.hex"};
        QCOMPARE(EventNames(events, "file_done", "file"), fetched);
        QCOMPARE(EventNames(events, "file_started", "file"), fetched);
        QCOMPARE(events.last().value(QStringLiteral("event")).toString(), QStringLiteral("result"));
    }

    void lanUpdate()
    {
        const int ftpPort = CliTest::FreePort();
        SimProcess sim;
        QVERIFY(sim.StartTcp(LanSim(ftpPort)));
        QByteArray out, err;
        const int code = RunCli({"lan", "--host", "127.0.0.1", "--port", QString::number(sim.TcpPort()), "--ftp-port",
                                 QString::number(ftpPort), "--json"},
                                out, err);
        QVERIFY(sim.WaitForResult());
        QVERIFY2(sim.Output().contains("RESULT ok files=5/5"), qPrintable(sim.Output()));
        QCOMPARE(sim.ExitCode(), 0);
        QCOMPARE(code, 0);
        QCOMPARE(err, QByteArray());
        CheckUpdateStream(out, {"gui.znc", "app_H3.bin", "newvers", "fpga/digi_zf.hex", "fpga/frac_n.hex"}, true);

        // The FTP lines are the instrument's commands as the server read them.
        const QString transcript = CliTest::Slurp(Events(out).last().value(QStringLiteral("transcript")).toString());
        QStringList fetched;
        QRegularExpressionMatchIterator retr = QRegularExpression(QStringLiteral(" PEER    RETR (\\S+)\n")).globalMatch(transcript);
        while (retr.hasNext())
            fetched << retr.next().captured(1).toLower();
        fetched.sort();
        QCOMPARE(fetched, (QStringList{"app_h3.bin", "fpga/digi_zf.hex", "fpga/frac_n.hex", "gui.znc", "newvers"}));
        QVERIFY(transcript.contains(QLatin1String(" PEER    PASS ***\n")));
        QVERIFY(!transcript.contains(QLatin1String("PASS vqx")));
    }

    // --log naming a place that cannot be written: exit 2 before the instrument hears anything.
    void unwritableLog()
    {
        const QString log = m_state.filePath(QStringLiteral("sim-log.log"));
        QFile::remove(log);
        QFile blocker(m_state.filePath(QStringLiteral("a-file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("TAVRIN_SIM_LOG", log.toLocal8Bit());
        SimProcess sim;
        const bool started = sim.StartTcp(LanSim(CliTest::FreePort()));
        qunsetenv("TAVRIN_SIM_LOG");
        QVERIFY(started);
        QByteArray out, err;
        QCOMPARE(RunCli({"lan", "--host", "127.0.0.1", "--port", QString::number(sim.TcpPort()), "--dry-run", "--json",
                         "--log", blocker.fileName() + QStringLiteral("/t.txt")},
                        out, err),
                 2);
        const QList<QJsonObject> events = Events(out);
        QVERIFY(!events.isEmpty());
        QVERIFY2(events.last().value("error").toString().contains(QLatin1String("cannot write the transcript")),
                 out.constData());
        sim.Terminate();
        QVERIFY(!CliTest::Slurp(log).contains(QLatin1String("IDN")));
    }

    void serialUpdate()
    {
        SimProcess sim;
        QVERIFY(sim.Start({"--package", m_package.path(), "--key-delay", "600"}));
        QByteArray out, err;
        const int code = RunCli({"serial", "--port", sim.Pty(), "--yes", "--json"}, out, err);
        QVERIFY(sim.WaitForResult());
        QVERIFY2(sim.Output().contains("RESULT ok files=5/5"), qPrintable(sim.Output()));
        QCOMPARE(code, 0);
        CheckUpdateStream(out, {"gui.znc", "app_H3.bin", "newvers", "fpga/digi_zf.hex", "fpga/frac_n.hex"}, false);
        const QList<QJsonObject> events = Events(out);
        QCOMPARE(EventNames(events, "question", "answer"), QStringList{"yes"});
        // The engine's own estimate and a rate reach the progress events.
        bool estimated = false;
        for (const QJsonObject &event : events)
            estimated = estimated || (event.value("event") == "progress" && event.value("seconds_left").isDouble());
        QVERIFY(estimated);
    }

    // After "Press any key": an instrument whose key is never pressed ends
    // the run after --key-wait; one whose line goes away ends it at once.
    void serialWaitForTheKeyEnds_data()
    {
        QTest::addColumn<bool>("lineGoes");
        QTest::addColumn<QString>("error");
        QTest::newRow("no key press within --key-wait") << false
            << "No request from the instrument within 1 seconds of \"Press any key\"";
        QTest::newRow("the line goes away") << true << "Receive ERROR #5";
    }
    void serialWaitForTheKeyEnds()
    {
        QFETCH(bool, lineGoes);
        QFETCH(QString, error);
        SimProcess sim;
        QVERIFY(sim.Start({"--package", m_package.path(), "--key-delay", "600000"}));
        QProcess cli;
        StartCli(cli, {"serial", "--port", sim.Pty(), "--yes", "--json", "--key-wait", lineGoes ? "0" : "1"});
        if (lineGoes) {
            QByteArray seen;
            QTRY_VERIFY_WITH_TIMEOUT((seen += cli.readAllStandardOutput()).contains("Press any key on the Tavrin"), 60000);
            sim.Terminate(); // the instrument's end of the line closes
        }
        QByteArray out, err;
        // Without the bound (or the hang-up) the run would wait for ever.
        QCOMPARE(CliTest::RunToEnd(cli, 90000, out, err), 1);
        const QList<QJsonObject> events = Events(out);
        QVERIFY(!events.isEmpty());
        QCOMPARE(events.last().value("event").toString(), QStringLiteral("result"));
        QVERIFY2(events.last().value("error").toString().contains(error), out.constData());
    }

    // An instrument that stalls and never fetches again: once --retry-wait
    // has passed the update ends failed with the stall's text, on every output.
    void lanStallWithoutReturn()
    {
        const int ftpPort = CliTest::FreePort();
        SimProcess sim;
        QVERIFY(sim.StartTcp(LanSim(ftpPort, {"--fault", "stall", "--fault-at", "3", "--stall-seconds", "3600"})));
        QProcess cli;
        StartCli(cli, {"lan", "--host", "127.0.0.1", "--port", QString::number(sim.TcpPort()), "--ftp-port",
                       QString::number(ftpPort), "--retry-wait", "1"});
        QByteArray out, err;
        // Without the bound the run would wait for the instrument for ever.
        QCOMPARE(CliTest::RunToEnd(cli, 90000, out, err), 1);
        QVERIFY2((out + err).contains("Stall: Connection timed out, aborting transfer"), out.constData());
        QVERIFY2(err.endsWith("tavrin-update: Connection timed out, aborting transfer\n"), err.constData());
        const qsizetype at = out.indexOf("Transcript: ");
        QVERIFY2(at >= 0, out.constData());
        const QString path = QString::fromUtf8(out.mid(at + 12).split('\n').first());
        const QString transcript = CliTest::Slurp(path);
        QVERIFY2(transcript.contains(QLatin1String("RESULT  transfer failed")), qPrintable(transcript));
        QVERIFY(transcript.contains(QLatin1String("Connection timed out, aborting transfer")));
        // The file server went with the run: the instrument's session was closed.
        QVERIFY(sim.WaitForResult());
        QVERIFY2(sim.Output().contains("RESULT failed"), qPrintable(sim.Output()));
    }

    // Plain lines on a pipe: no carriage return, no escape sequence.
    void plainLinesOnAPipe()
    {
        const int ftpPort = CliTest::FreePort();
        SimProcess sim;
        QVERIFY(sim.StartTcp(LanSim(ftpPort)));
        QByteArray out, err;
        QCOMPARE(RunCli({"lan", "--host", "127.0.0.1", "--port", QString::number(sim.TcpPort()), "--ftp-port",
                         QString::number(ftpPort)},
                        out, err),
                 0);
        QVERIFY(!out.contains('\r') && !out.contains('\x1b'));
        QVERIFY2(out.contains("Update successful"), out.constData());
        QVERIFY(out.contains("Transcript: "));
    }

    // The instrument refuses the package, or nobody answers: the exit code says which.
    void startFailures_data()
    {
        QTest::addColumn<QStringList>("simArguments"); // empty: no simulator at all
        QTest::addColumn<int>("exitCode");
        QTest::newRow("incompatible") << QStringList{"--model", "Morvex"} << 4;
        QTest::newRow("malformed identity") << QStringList{"--idn", "garbage"} << 3;
        QTest::newRow("hardware id error") << QStringList{"--hwid", "ERR"} << 3;
        QTest::newRow("nobody listens") << QStringList{} << 3;
    }

    void startFailures()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(int, exitCode);
        const int ftpPort = CliTest::FreePort();
        SimProcess sim;
        int tcpPort = CliTest::FreePort();
        if (!simArguments.isEmpty()) {
            QVERIFY(sim.StartTcp(LanSim(ftpPort, simArguments)));
            tcpPort = sim.TcpPort();
        }
        QElapsedTimer clock;
        clock.start();
        QByteArray out, err;
        const int code = RunCli({"lan", "--host", "127.0.0.1", "--port", QString::number(tcpPort), "--ftp-port",
                                 QString::number(ftpPort), "--json"},
                                out, err);
        QCOMPARE(code, exitCode);
        QVERIFY(clock.elapsed() < 21000 + 10000); // the connection bound, and generous room
        const QList<QJsonObject> events = Events(out);
        QVERIFY(!events.isEmpty());
        QCOMPARE(events.last().value("event").toString(), QStringLiteral("result"));
        QCOMPARE(events.last().value("exit_code").toInt(), exitCode);
        QVERIFY(!events.last().value("error").toString().isEmpty());
        QCOMPARE(EventNames(events, "file_started", "file"), QStringList());
    }

    // A dry run checks as an update does and leaves the instrument as it was.
    void dryRun_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::newRow("lan") << false;
        QTest::newRow("serial") << true;
    }

    void dryRun()
    {
        QFETCH(bool, serial);
        const QString log = m_state.filePath(QStringLiteral("sim-dry.log"));
        QFile::remove(log);
        qputenv("TAVRIN_SIM_LOG", log.toLocal8Bit());
        SimProcess sim;
        const bool started = serial ? sim.Start({"--package", m_package.path()}) : sim.StartTcp(LanSim(CliTest::FreePort()));
        qunsetenv("TAVRIN_SIM_LOG");
        QVERIFY(started);
        QByteArray out, err;
        const QStringList arguments = serial ? QStringList{"serial", "--port", sim.Pty()}
                                             : QStringList{"lan", "--host", "127.0.0.1", "--port",
                                                           QString::number(sim.TcpPort())};
        QCOMPARE(RunCli(arguments + QStringList{"--dry-run", "--json"}, out, err), 0);
        const QList<QJsonObject> events = Events(out);
        const QStringList plans = EventNames(events, "plan", "command");
        QCOMPARE(plans.size(), 1);
        QVERIFY(plans.first().startsWith(QLatin1String("SERVICE:UPDATE ")));
        QVERIFY(plans.first().contains(QLatin1String("app_H3.bin")));
        for (const QJsonObject &event : events)
            if (event.value("event") == "plan")
                for (const QJsonValue &file : event.value("files").toArray())
                    QVERIFY(file.toObject().value("size").toInt() > 0);
        sim.Terminate();
        const QString conversation = CliTest::Slurp(log);
        QVERIFY2(conversation.contains(QLatin1String("HWID?")), qPrintable(conversation));
        QVERIFY(!conversation.contains(QLatin1String("SERVICE:UPDATE")));
        QVERIFY(!conversation.contains(QLatin1String("REBOOT")));
        QVERIFY(!conversation.contains(QLatin1String("HNAM")));
    }

    // SIGINT in the middle of a transfer stops as Cancel does: 130, the file
    // server gone; a second update on the same FTP port then succeeds.
    void interruptThenUpdateAgain()
    {
        const int ftpPort = CliTest::FreePort();
        const QStringList lan = {"lan", "--host", "127.0.0.1", "--ftp-port", QString::number(ftpPort), "--json"};
        {
            SimProcess sim;
            QVERIFY(sim.StartTcp(LanSim(ftpPort, {"--fault", "stall", "--fault-at", "3", "--stall-seconds", "60"})));
            QProcess cli;
            StartCli(cli, lan + QStringList{"--port", QString::number(sim.TcpPort())});
            QByteArray out;
            QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("\"file_done\""), 60000);
            ::kill(pid_t(cli.processId()), SIGINT);
            QVERIFY(cli.waitForFinished(30000));
            out += cli.readAllStandardOutput();
            QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
            QCOMPARE(cli.exitCode(), 130);
            const QList<QJsonObject> events = Events(out);
            QVERIFY(!events.isEmpty());
            QCOMPARE(events.last().value("outcome").toString(), QStringLiteral("interrupted"));
            QVERIFY(CliTest::Slurp(events.last().value("transcript").toString()).contains(QLatin1String("RESULT  stopped")));
            // The server has stopped: the port is free at once.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::AnyIPv4, quint16(ftpPort)));
        }
        SimProcess sim;
        QVERIFY(sim.StartTcp(LanSim(ftpPort)));
        QByteArray out, err;
        QCOMPARE(RunCli(lan + QStringList{"--port", QString::number(sim.TcpPort())}, out, err), 0);
        QVERIFY(sim.WaitForResult());
        QCOMPARE(sim.ExitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCliUpdate)
#include "tst_cliupdate.moc"
