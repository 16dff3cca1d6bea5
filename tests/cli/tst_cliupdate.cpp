/*
 * Runs the built command-line updater as a child process against a simulated instrument, over TCP
 * or a pseudo-terminal, and judges it by its exit code, its output, its transcript and what the
 * simulator saw. A typical test starts the simulator first, because its port or terminal name goes
 * into the updater's arguments, then runs the updater to its end and parses the JSON lines it
 * printed. Tests that must act in the middle of a run start the updater themselves, poll its
 * output for a marker, and only then send a signal, close a line or occupy sessions. One sample
 * package and one state folder, made before the first test, serve them all, so files with fixed
 * names are removed before they are used again.
 */
#include <QtTest>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/cli/CliRun.h"
#include "instrument/InstrumentIdentity.h"
#include "tests/e2e/SimProcess.h"

// Whole updates through the real tavrin-update against the instrument
// simulator, as a script runs them: stdin and stdout are pipes.
class TestCliUpdate : public QObject
{
    Q_OBJECT

    static constexpr int kBase = 20000; // sample file size: a serial update of some seconds

    // Holds the sample release that initTestCase writes; both the simulator and the updater are
    // pointed at it, so they agree on names and contents.
    QTemporaryDir m_package;
    // Handed to each updater as its state folder, and also the home of the simulator logs, the
    // named pipe and the history databases of these tests.
    QTemporaryDir m_state;

    // Adds the release folder behind the caller's arguments, so callers pass only the subcommand
    // and its own options. It returns void because QVERIFY leaves a function with a bare return; a
    // failed start therefore ends this helper and marks the test as failed, but the caller runs
    // on.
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

    // Turns the printed JSON lines into objects in the order of output, which the tests rely on
    // when they take the last one for the result.
    static QList<QJsonObject> Events(const QByteArray &out) { return CliTest::JsonEvents(out); }

    // Collects one field from the events of one type, in stream order. An event that lacks the
    // field, or holds something other than a string there, still adds an empty string, so the size
    // of the list is the number of such events. Asking for "result" and its field "event" is thus
    // a way to count results.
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
        // The simulator has to be told the same file server port as the updater, since it is the
        // instrument that connects back to fetch the files. Tests that get that far pass one
        // ftpPort to both.
        return QStringList{"--package", m_package.path(), "--ftp-host", "127.0.0.1", "--ftp-port",
                           QString::number(ftpPort), "--key-delay", "1000"}
            + extra;
    }

    // The checks of a finished update: every event is JSON with the schema, the
    // files arrived in order, the result comes last and once, the transcript names each file.
    void CheckUpdateStream(const QByteArray &out, const QStringList &files, bool lanRoad)
    {
        const QList<QJsonObject> events = Events(out);
        // Has to come before events.last(), which must not be called on an empty list. The raw
        // output is shown on failure, since a run without events usually explains itself there.
        QVERIFY2(!events.isEmpty(), out.constData());
        for (const QJsonObject &event : events) {
            QCOMPARE(event.value(QStringLiteral("schema")).toInt(), 1);
            QVERIFY(!event.value(QStringLiteral("event")).toString().isEmpty());
        }
        // One result in the whole stream, together with the last event being a result, means that
        // nothing follows it and none came earlier.
        QCOMPARE(EventNames(events, "result", "event").size(), 1);
        const QJsonObject result = events.last();
        QCOMPARE(result.value(QStringLiteral("event")).toString(), QStringLiteral("result"));
        QCOMPARE(result.value(QStringLiteral("exit_code")).toInt(), 0);
        QCOMPARE(EventNames(events, "model", "model"), QStringList{"Tavrin"});
        QCOMPARE(EventNames(events, "image_chosen", "image"), QStringList{"app_H3.bin"});
        // Each file as it arrived, in the order the instrument asked for them,
        // spelled as the package spells it, on both roads.
        QCOMPARE(EventNames(events, "file_done", "file"), files);
        // Both lists equal the same files, so no file was started twice and none was left
        // unfinished.
        QCOMPARE(EventNames(events, "file_started", "file"), files);
        Q_UNUSED(lanRoad);
        QVERIFY(EventNames(events, "status", "text").contains("Press any key on the Tavrin to start update"));

        // The path is taken from the result event, so this also proves that the event names a
        // transcript that really exists.
        const QString transcript = CliTest::Slurp(result.value(QStringLiteral("transcript")).toString());
        QVERIFY2(transcript.contains(QLatin1String("RESULT  succeeded")), qPrintable(transcript));
        QVERIFY(transcript.contains(QLatin1String("SEND    *IDN?")));
        // The package listing is checked against a fixed set of five names and not against the
        // files argument: it records what the release holds, whether or not the instrument fetched
        // it.
        for (const char *file : {"gui.znc", "app_H3.bin", "newvers", "fpga/digi_zf.hex", "fpga/frac_n.hex"})
            QVERIFY2(transcript.contains(QLatin1String("PACKAGE ") + QLatin1String(file)), file);
        // Letter case is ignored because the transcript also carries names as the instrument
        // spells them, which may differ from the package's spelling.
        for (const QString &file : files)
            QVERIFY2(transcript.contains(file, Qt::CaseInsensitive), qPrintable(file));
    }

private slots:
    void initTestCase()
    {
        // Qt Test runs this once before the other tests and skips them all if it fails, so they
        // may take the package and the state folder for granted.
        QVERIFY(m_package.isValid() && m_state.isValid());
        QVERIFY(SimProcess::MakeSample(m_package.path(), kBase));
    }

    // An instrument that skips the version file: the stream names the four
    // files it fetched, each once, and never newvers.
    void lanFourFiles()
    {
        // A port that is free at this moment, chosen before either process starts because both
        // need to know it.
        const int ftpPort = CliTest::FreePort();
        SimProcess sim;
        QVERIFY(sim.StartTcp(LanSim(ftpPort, {"--fault", "four-files"})));
        QByteArray out, err;
        const int code = RunCli({"lan", "--host", "127.0.0.1", "--port", QString::number(sim.TcpPort()), "--ftp-port",
                                 QString::number(ftpPort), "--json"},
                                out, err);
        // The updater can finish before the simulator does, so the simulator's exit code is read
        // only after its own result is in.
        QVERIFY(sim.WaitForResult());
        QCOMPARE(sim.ExitCode(), 0);
        QCOMPARE(code, 0);
        const QList<QJsonObject> events = Events(out);
        // Comparing whole lists checks three things at once: the order, that each file comes once,
        // and that newvers is absent. The same list must hold for started and for finished files.
        const QStringList fetched{"gui.znc", "app_H3.bin", "fpga/digi_zf.hex", "fpga/frac_n.hex"};
        QCOMPARE(EventNames(events, "file_done", "file"), fetched);
        QCOMPARE(EventNames(events, "file_started", "file"), fetched);
        QCOMPARE(events.last().value(QStringLiteral("event")).toString(), QStringLiteral("result"));
    }

    // The plain success over the network. The simulator's count of files, the updater's exit code,
    // the event stream and the transcript each have to tell the same story, so a run that merely
    // claims success does not pass.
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
        // With --json everything is said on stdout; a script may take any text on stderr for
        // trouble.
        QCOMPARE(err, QByteArray());
        CheckUpdateStream(out, {"gui.znc", "app_H3.bin", "newvers", "fpga/digi_zf.hex", "fpga/frac_n.hex"}, true);

        // The FTP lines are the instrument's commands as the server read them.
        const QString transcript = CliTest::Slurp(Events(out).last().value(QStringLiteral("transcript")).toString());
        QStringList fetched;
        // Captures the name in each RETR line of the transcript. The pattern ends in a newline, so
        // a name with anything behind it on the line would not match.
        QRegularExpressionMatchIterator retr = QRegularExpression(QStringLiteral(" PEER    RETR (\\S+)\n")).globalMatch(transcript);
        while (retr.hasNext())
            fetched << retr.next().captured(1).toLower();
        // Names are lowered above and sorted here, so this comparison is about which files were
        // fetched and not about spelling or order; CheckUpdateStream has already compared the
        // order. A file fetched twice would still show as a sixth entry.
        fetched.sort();
        QCOMPARE(fetched, (QStringList{"app_h3.bin", "fpga/digi_zf.hex", "fpga/frac_n.hex", "gui.znc", "newvers"}));
        // The login is recorded, but with its password masked. The second check makes sure that
        // the clear form does not appear beside the masked one.
        QVERIFY(transcript.contains(QLatin1String(" PEER    PASS ***\n")));
        QVERIFY(!transcript.contains(QLatin1String("PASS vqx")));
    }

    // --log naming a place that cannot be written (a file as its folder, a
    // device that is always full): exit 2 before the instrument hears anything.
    void unwritableLog_data()
    {
        QTest::addColumn<QString>("logFile"); // %1: the state folder
        // The test creates a-file as an ordinary file, so no path below it can be opened.
        QTest::newRow("a file as folder") << "%1/a-file/t.txt";
        // On Linux this device opens without complaint and refuses each write as if the disk were
        // full. The row therefore needs an updater that notices failed writes, not only a failed
        // open.
        QTest::newRow("full device") << "/dev/full";
    }

    // Uses the simulator's own log as the witness: the updater must give up before it sends even
    // the identity query. A dry run is enough, because the refusal has to come before any update
    // step.
    void unwritableLog()
    {
        QFETCH(QString, logFile);
        const QString log = m_state.filePath(QStringLiteral("sim-log.log"));
        // Both data rows use the same log name, so what an earlier row left behind must not be
        // read as this row's conversation.
        QFile::remove(log);
        QFile blocker(m_state.filePath(QStringLiteral("a-file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The variable is set just around the start, so that simulators started later do not write
        // to this log. The outcome is kept in a variable and verified after the variable is
        // cleared; a QVERIFY placed in between would return early and leave it set for the tests
        // that follow.
        qputenv("TAVRIN_SIM_LOG", log.toLocal8Bit());
        SimProcess sim;
        const bool started = sim.StartTcp(LanSim(CliTest::FreePort()));
        qunsetenv("TAVRIN_SIM_LOG");
        QVERIFY(started);
        QByteArray out, err;
        // The path for the "full device" row has no %1, so arg() hands it back unchanged.
        QCOMPARE(RunCli({"lan", "--host", "127.0.0.1", "--port", QString::number(sim.TcpPort()), "--dry-run", "--json",
                         "--log", logFile.arg(m_state.path())},
                        out, err),
                 2);
        const QList<QJsonObject> events = Events(out);
        QVERIFY(!events.isEmpty());
        QVERIFY2(events.last().value("error").toString().contains(QLatin1String("cannot write the transcript")),
                 out.constData());
        // The simulator is stopped before its log is read, so nothing can be added to the log
        // after the check.
        sim.Terminate();
        QVERIFY(!CliTest::Slurp(log).contains(QLatin1String("IDN")));
    }

    // The transcript stops taking lines during the update (its reader goes,
    // as a full disk would refuse them): said once, on the stream and in the
    // result; the update goes on and succeeds.
    void transcriptFailsDuringTheUpdate()
    {
        // A named pipe stands in for a disk that fails halfway: it takes lines for as long as
        // somebody reads it, and the test decides when that ends.
        const QString fifo = m_state.filePath(QStringLiteral("transcript.fifo"));
        QFile::remove(fifo);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The reading end must be open before the updater starts, because opening a pipe for
        // writing blocks or fails while it has no reader. O_NONBLOCK lets this open return at once
        // although there is no writer yet. O_CLOEXEC keeps the descriptor out of the child
        // processes; if one inherited it, the pipe would still have a reader after the close below
        // and writing would not fail.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        const int ftpPort = CliTest::FreePort();
        SimProcess sim;
        QVERIFY(sim.StartTcp(LanSim(ftpPort)));
        QProcess cli;
        StartCli(cli, {"lan", "--host", "127.0.0.1", "--port", QString::number(sim.TcpPort()), "--ftp-port",
                       QString::number(ftpPort), "--json", "--log", fifo});
        QByteArray lines;
        // Drains the pipe until the identity query shows up, which proves that the transcript was
        // working and the conversation had begun. A read that gives 0 (no writer yet) or -1
        // (nothing to read now) is no failure here; the macro simply tries again until its time is
        // up.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     char chunk[4096];
                                     const ssize_t n = ::read(reader, chunk, sizeof chunk);
                                     if (n > 0)
                                         lines.append(chunk, n);
                                     return lines.contains("SEND    *IDN?");
                                 }()),
                                 30000);
        ::close(reader);
        // From here on the pipe has no reader, so each further transcript line fails with a broken
        // pipe while the update still has its files to send.
        QByteArray out, err;
        QCOMPARE(CliTest::RunToEnd(cli, 90000, out, err), 0);
        QVERIFY(sim.WaitForResult());
        QVERIFY2(sim.Output().contains("RESULT ok files=5/5"), qPrintable(sim.Output()));
        const QList<QJsonObject> events = Events(out);
        QVERIFY2(!events.isEmpty(), out.constData());
        // Gathers the messages that speak of the transcript. Many lines are refused after the
        // close, yet exactly one message may come of it, and it has to name the path.
        QStringList troubles;
        for (const QJsonObject &event : events)
            if (event.value("event") == "message" && event.value("text").toString().contains(QLatin1String("transcript")))
                troubles << event.value("text").toString();
        QCOMPARE(troubles.size(), 1);
        QVERIFY2(troubles.first().contains(fifo), qPrintable(troubles.first()));
        const QJsonObject result = events.last();
        QCOMPARE(result.value("exit_code").toInt(), 0);
        QCOMPARE(result.value("transcript").toString(), fifo);
        // The failure is kept in the result as well, beside an exit code of 0, so a script that
        // reads only the last line still learns that the transcript is incomplete.
        QVERIFY2(result.value("transcript_error").toString().contains(fifo), out.constData());
    }

    // The same update over a serial line, played by a pseudo-terminal whose name the simulator
    // supplies. No file server is involved, yet the stream has to pass the same checks as the
    // network run.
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
        // --yes does not suppress the question: it is still reported as an event, with the answer
        // that was given for the user.
        QCOMPARE(EventNames(events, "question", "answer"), QStringList{"yes"});
        // The engine's own estimate and a rate reach the progress events.
        bool estimated = false;
        // isDouble() is true only for a JSON number, so events where the time left is null or
        // absent do not count. One event with a number is enough, since an estimate need not exist
        // from the start.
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
    // Both rows bring the updater to the point where it waits for a key press and then end that
    // wait in different ways. Each must finish with exit code 1 and a result that carries the
    // row's error text.
    void serialWaitForTheKeyEnds()
    {
        QFETCH(bool, lineGoes);
        QFETCH(QString, error);
        SimProcess sim;
        // The delay is far longer than the test runs, so the simulated key press does not come in
        // time.
        QVERIFY(sim.Start({"--package", m_package.path(), "--key-delay", "600000"}));
        QProcess cli;
        // The row that cuts the line passes 0 to switch the time limit off, so that only the
        // hang-up can end the run. The other row allows one second, which its expected text
        // repeats.
        StartCli(cli, {"serial", "--port", sim.Pty(), "--yes", "--json", "--key-wait", lineGoes ? "0" : "1"});
        if (lineGoes) {
            QByteArray seen;
            // The line may be cut only once the updater is really waiting; earlier it would fail
            // in another step with another text. What is read here has left the process's buffer,
            // so out later holds the rest of the stream, which is enough because only the last
            // event is examined.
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
        // The stall begins at the third file and outlasts the 90000 ms allowed for the run, so the
        // simulator cannot end it by resuming. Only --retry-wait can.
        QVERIFY(sim.StartTcp(LanSim(ftpPort, {"--fault", "stall", "--fault-at", "3", "--stall-seconds", "3600"})));
        QProcess cli;
        StartCli(cli, {"lan", "--host", "127.0.0.1", "--port", QString::number(sim.TcpPort()), "--ftp-port",
                       QString::number(ftpPort), "--retry-wait", "1"});
        QByteArray out, err;
        // Without the bound the run would wait for the instrument for ever.
        QCOMPARE(CliTest::RunToEnd(cli, 90000, out, err), 1);
        // The two streams are joined because this check is about the text being said at all; the
        // next one fixes what the last line on stderr must be.
        QVERIFY2((out + err).contains("Stall: Connection timed out, aborting transfer"), out.constData());
        QVERIFY2(err.endsWith("tavrin-update: Connection timed out, aborting transfer\n"), err.constData());
        const qsizetype at = out.indexOf("Transcript: ");
        QVERIFY2(at >= 0, out.constData());
        // Without --json the path has to be cut out of the plain text. "Transcript: " is 12
        // characters long, so the path starts at at + 12 and runs to the end of that line.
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
        // A carriage return or an escape character would come from a progress line that is redrawn
        // in place, which is of use on a terminal but spoils a log file or a script's input.
        QVERIFY(!out.contains('\r') && !out.contains('\x1b'));
        QVERIFY2(out.contains("Update successful"), out.constData());
        QVERIFY(out.contains("Transcript: "));
    }

    // The instrument refuses the package, or nobody answers: the exit code says which.
    void startFailures_data()
    {
        QTest::addColumn<QStringList>("simArguments"); // empty: no simulator at all
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("systemError"); // the system's words for the error number, if any
        // The middle number is the expected exit code: 4 for an instrument that does not fit the
        // package, 3 for one that cannot be identified or reached.
        QTest::newRow("incompatible") << QStringList{"--model", "Morvex"} << 4 << QString();
        QTest::newRow("malformed identity") << QStringList{"--idn", "garbage"} << 3 << QString();
        QTest::newRow("hardware id error") << QStringList{"--hwid", "ERR"} << 3 << QString();
        QTest::newRow("nobody listens") << QStringList{} << 3 << "connection refused";
    }

    // Runs an update that must fail before any file moves. The exit code has to agree between the
    // process and its result event, and the event has to carry an error text.
    void startFailures()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(int, exitCode);
        QFETCH(QString, systemError);
        const int ftpPort = CliTest::FreePort();
        SimProcess sim;
        // Starts as a port on which nothing listens. It is replaced when the row starts a
        // simulator; the row without arguments keeps it and so gets its connection refused.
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
        // No transfer may have begun, whatever the reason for the failure was.
        QCOMPARE(EventNames(events, "file_started", "file"), QStringList());
        // The dialog's text as it is, and the system's words beside it.
        if (!systemError.isEmpty()) {
            // 111 is the Linux error number for a refused connection. The number stays in the
            // error text, while the readable words go into a field of their own.
            QCOMPARE(events.last().value("error").toString(), QStringLiteral("Connect ERROR #111"));
            QCOMPARE(events.last().value("system_error").toString(), systemError);
        } else {
            // isNull() is false for a missing key, which reads as undefined. The field must
            // therefore be present and hold null when the system has nothing to add.
            QVERIFY(events.last().value("system_error").isNull());
        }
    }

    // A port the file server cannot have: the error names it and the reason.
    void fileServerCannotStart()
    {
        QTcpServer holder;
        // Port 0 lets the system pick a free port. The socket stays open for the whole test, so
        // the updater finds that port taken.
        QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
        const QString port = QString::number(holder.serverPort());
        QByteArray out, err;
        // Nothing listens on the instrument's port either, which alone would give 3 as in
        // startFailures. The expected 5 shows that the file server's failure is the one reported.
        QCOMPARE(RunCli({"lan", "--host", "127.0.0.1", "--port", QString::number(CliTest::FreePort()), "--ftp-port",
                         port},
                        out, err),
                 5);
        const QString prefix = QStringLiteral("tavrin-update: Can't start FTP Server on port %1: ").arg(port);
        // Asks for more than three bytes behind the prefix, so a bare line end does not pass for a
        // reason. The prefix is plain ASCII, so its length in characters is also its length in
        // bytes.
        QVERIFY2(err.startsWith(prefix.toUtf8()) && err.size() > prefix.size() + 3, err.constData());
    }

    // Every session of the file server is taken when the instrument logs in:
    // the refusal is said as what it is, on the stream and in the transcript.
    void refusedLoginReported()
    {
        const int ftpPort = CliTest::FreePort();
        SimProcess sim;
        QVERIFY(sim.StartTcp(LanSim(ftpPort)));
        QProcess cli;
        StartCli(cli, {"lan", "--host", "127.0.0.1", "--port", QString::number(sim.TcpPort()), "--ftp-port",
                       QString::number(ftpPort), "--json"});
        QByteArray out;
        // Each poll appends what has arrived, so out holds the stream from its beginning even
        // though reading empties the process's buffer.
        QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("\"connected\""), 30000);
        // The reboot wait leaves seconds before the instrument logs in: every session is taken by then.
        std::vector<std::unique_ptr<QTcpSocket>> holders;
        // Ten connections fill the file server. Each has to receive the 220 greeting, which shows
        // that it was given a session and is not just waiting to be accepted. The vector keeps the
        // sockets alive; a holder destroyed at the end of its turn would free its session again.
        for (int i = 0; i < 10; ++i) {
            auto holder = std::make_unique<QTcpSocket>();
            holder->connectToHost(QHostAddress::LocalHost, quint16(ftpPort));
            QVERIFY(holder->waitForConnected(5000));
            // The greeting may have arrived before the wait begins, and waitForReadyRead reports
            // only new data, so the bytes already there are looked at first.
            QTRY_VERIFY_WITH_TIMEOUT(holder->bytesAvailable() > 0 || holder->waitForReadyRead(100), 5000);
            QVERIFY(holder->readAll().startsWith("220"));
            holders.push_back(std::move(holder));
        }
        // The run is ended by a signal once the refusal has been seen, since this test is about
        // the message and not about how the update turns out.
        QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("refused the instrument's login"), 60000);
        ::kill(pid_t(cli.processId()), SIGINT);
        QVERIFY(cli.waitForFinished(30000));
        out += cli.readAllStandardOutput();
        const QList<QJsonObject> events = Events(out);
        QVERIFY(!events.isEmpty());
        QStringList refusals;
        for (const QJsonObject &event : events)
            if (event.value("event") == "message" && event.value("text").toString().contains(QLatin1String("refused the instrument's login")))
                refusals << event.value("text").toString();
        // Asks for at least one refusal and not for an exact number, as the instrument may try to
        // log in more than once before the signal lands.
        QVERIFY2(!refusals.isEmpty(), out.constData());
        const QString transcript = CliTest::Slurp(events.last().value("transcript").toString());
        QVERIFY2(transcript.contains(QLatin1String("NOTE    The file server refused the instrument's login")),
                 qPrintable(transcript));
    }

    // A dry run checks as an update does and leaves the instrument as it was.
    void dryRun_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::newRow("lan") << false;
        QTest::newRow("serial") << true;
    }

    // Proves the dry run from both ends: the updater's stream must contain the full plan, while
    // the simulator's log must show the questions but none of the commands that change anything.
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
        // The serial row passes no --yes although stdin is not a terminal, so a dry run has to
        // reach exit code 0 without an answer from anybody.
        const QStringList arguments = serial ? QStringList{"serial", "--port", sim.Pty()}
                                             : QStringList{"lan", "--host", "127.0.0.1", "--port",
                                                           QString::number(sim.TcpPort())};
        QCOMPARE(RunCli(arguments + QStringList{"--dry-run", "--json"}, out, err), 0);
        const QList<QJsonObject> events = Events(out);
        const QStringList plans = EventNames(events, "plan", "command");
        // The plan names the update command that a real run would send, including the chosen
        // image, so a user can read it beforehand.
        QCOMPARE(plans.size(), 1);
        QVERIFY(plans.first().startsWith(QLatin1String("SERVICE:UPDATE ")));
        QVERIFY(plans.first().contains(QLatin1String("app_H3.bin")));
        for (const QJsonObject &event : events)
            if (event.value("event") == "plan")
                for (const QJsonValue &file : event.value("files").toArray())
                    QVERIFY(file.toObject().value("size").toInt() > 0);
        sim.Terminate();
        const QString conversation = CliTest::Slurp(log);
        // The hardware id query must be in the log. This shows that the checks went that far and
        // that the log was really written; without it the three absences below would also hold for
        // an empty file.
        QVERIFY2(conversation.contains(QLatin1String("HWID?")), qPrintable(conversation));
        QVERIFY(!conversation.contains(QLatin1String("SERVICE:UPDATE")));
        QVERIFY(!conversation.contains(QLatin1String("REBOOT")));
        QVERIFY(!conversation.contains(QLatin1String("HNAM")));
    }

    // --skip-current with an instrument that already runs the release's
    // version (spelled with a "V" and in another case): it is asked who it is
    // and its hardware id, and hears nothing more.
    void skipCurrent_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::newRow("lan") << false;
        QTest::newRow("serial") << true;
    }

    // Has two halves. First an instrument that already runs the release must be left alone, with
    // the outcome "current" and exit code 0. Then an instrument with another version, given the
    // same option, must be treated as one to update.
    void skipCurrent()
    {
        QFETCH(bool, serial);
        // The first line of version.txt is the release's version. It is read from the sample and
        // not written out here, so the test follows whatever MakeSample produces.
        const QString release = CliTest::Slurp(m_package.filePath("version.txt")).section(QLatin1Char('\n'), 0, 0).trimmed();
        QVERIFY(!release.isEmpty());
        // Makes a different spelling of the same version: a first line of "2.1B" would become
        // "v2.1b " with a blank at its end. Comparing the two as plain text would call them
        // different and start an update.
        const QString firmware = QStringLiteral("v") + release.toLower() + QStringLiteral(" ");
        const QString log = m_state.filePath(QStringLiteral("sim-current.log"));
        QFile::remove(log);
        qputenv("TAVRIN_SIM_LOG", log.toLocal8Bit());
        SimProcess sim;
        const QStringList identity{"--serial", "SN-77", "--firmware", firmware};
        const bool started = serial ? sim.Start(QStringList{"--package", m_package.path()} + identity)
                                    : sim.StartTcp(LanSim(CliTest::FreePort(), identity));
        qunsetenv("TAVRIN_SIM_LOG");
        QVERIFY(started);
        QByteArray out, err;
        const QStringList arguments = serial ? QStringList{"serial", "--port", sim.Pty(), "--yes"}
                                             : QStringList{"lan", "--host", "127.0.0.1", "--port",
                                                           QString::number(sim.TcpPort())};
        QCOMPARE(RunCli(arguments + QStringList{"--skip-current", "--json"}, out, err), 0);
        const QList<QJsonObject> events = Events(out);
        QVERIFY2(!events.isEmpty(), out.constData());
        const QJsonObject result = events.last();
        QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
        QCOMPARE(result.value("outcome").toString(), QStringLiteral("current"));
        QCOMPARE(result.value("exit_code").toInt(), 0);
        QCOMPARE(EventNames(events, "identity", "serial"), QStringList{"SN-77"});
        // The instrument's own spelling is reported, only without the blank at its end, so the "v"
        // and the lower case stay.
        QCOMPARE(EventNames(events, "identity", "firmware"), QStringList{firmware.trimmed()});
        QCOMPARE(EventNames(events, "identity", "model"), QStringList{"Tavrin"});
        // The status text, in contrast, uses the release's spelling.
        QVERIFY(EventNames(events, "status", "text").join('\n').contains(QStringLiteral("already runs ") + release));
        QVERIFY(EventNames(events, "file_started", "file").isEmpty());
        const QString transcript = CliTest::Slurp(result.value(QStringLiteral("transcript")).toString());
        QVERIFY2(transcript.contains(QLatin1String("RESULT  current")), qPrintable(transcript));
        sim.Terminate();
        const QString conversation = CliTest::Slurp(log);
        // As in dryRun, a query that must be present shows that the log is worth reading before
        // the absent commands are checked.
        QVERIFY2(conversation.contains(QLatin1String("HWID?")), qPrintable(conversation));
        QVERIFY(!conversation.contains(QLatin1String("SERVICE:UPDATE")));
        QVERIFY(!conversation.contains(QLatin1String("REBOOT")));
        QVERIFY(!conversation.contains(QLatin1String("HNAM")));

        // Another version is updated as before (the plain lines name the instrument).
        QByteArray plainOut, plainErr;
        // A second simulator, with another serial number and the old firmware 0.1. The log
        // variable is already cleared, so it does not write into the first one's log.
        SimProcess other;
        QVERIFY(serial ? other.Start({"--package", m_package.path(), "--serial", "SN-78", "--firmware", "0.1"})
                       : other.StartTcp(LanSim(CliTest::FreePort(), {"--serial", "SN-78", "--firmware", "0.1"})));
        const QStringList otherArguments = serial ? QStringList{"serial", "--port", other.Pty(), "--yes"}
                                                  : QStringList{"lan", "--host", "127.0.0.1", "--port",
                                                                QString::number(other.TcpPort())};
        // The dry run is enough to show that --skip-current did not end this run early, and it
        // saves the time of a whole transfer. Without --json the identity comes as one readable
        // line.
        QCOMPARE(RunCli(otherArguments + QStringList{"--skip-current", "--dry-run"}, plainOut, plainErr), 0);
        QVERIFY2(plainOut.contains("Instrument Tavrin serial SN-78 firmware 0.1\n"), plainOut.constData());
        QVERIFY(plainOut.contains("Result: ok (exit 0)"));
        other.Terminate();
    }

    // --verify: after the update the instrument restarts; the run waits for it
    // and compares the firmware it names with the release's version.
    void verifyAfterReboot_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("wait");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("verified") << QString() << QStringLiteral("60") << 0 << QStringLiteral("ok");
        QTest::newRow("old version") << QStringLiteral("keep-version") << QStringLiteral("60") << 6
                                     << QStringLiteral("version_mismatch");
        // The limit of 3 seconds keeps this row short, since it has to run out. The other rows
        // allow 60, which leaves room for a restart that takes one second.
        QTest::newRow("never back") << QStringLiteral("no-return") << QStringLiteral("3") << 7
                                    << QStringLiteral("no_return");
    }

    // Each row transfers the files and then differs only in what the instrument does after its
    // restart: it comes back with the new version, comes back with the old one, or stays away. The
    // exit codes 0, 6 and 7 let a script tell these apart.
    void verifyAfterReboot()
    {
        QFETCH(QString, fault);
        QFETCH(QString, wait);
        QFETCH(int, exitCode);
        QFETCH(QString, outcome);
        // The instrument starts with firmware 0.1, so in the "old version" row it still reports
        // 0.1 after the restart.
        QStringList simulated{"--serial", "SN-60", "--firmware", "0.1", "--reboot-seconds", "1"};
        if (!fault.isEmpty())
            simulated << "--fault" << fault;
        const int ftpPort = CliTest::FreePort();
        SimProcess sim;
        QVERIFY(sim.StartTcp(LanSim(ftpPort, simulated)));
        QByteArray out, err;
        const int code = RunCli({"lan", "--host", "127.0.0.1", "--port", QString::number(sim.TcpPort()), "--ftp-port",
                                 QString::number(ftpPort), "--verify", "--verify-timeout", wait, "--json"},
                                out, err);
        // The updater talks to the instrument again after the transfer, so the simulator has to
        // live until RunCli has returned and is stopped only here.
        sim.Terminate();
        const QList<QJsonObject> events = Events(out);
        QVERIFY2(!events.isEmpty(), out.constData());
        QCOMPARE(code, exitCode);
        QCOMPARE(events.last().value("outcome").toString(), outcome);
        const QString release = CliTest::Slurp(m_package.filePath("version.txt")).section(QLatin1Char('\n'), 0, 0).trimmed();
        if (exitCode == 0) {
            QCOMPARE(EventNames(events, "verified", "firmware").size(), 1);
            // The versions are compared with SameVersion and not as strings, because an instrument
            // may spell the release's version differently.
            QVERIFY(InstrumentIdentity::SameVersion(EventNames(events, "verified", "firmware").first(), release));
        } else {
            QVERIFY(EventNames(events, "verified", "firmware").isEmpty());
            QVERIFY2(!events.last().value("error").toString().isEmpty(), out.constData());
        }
        // The mismatch has to name the version that was found, so the reader learns what the
        // instrument still runs.
        if (exitCode == 6)
            QVERIFY2(events.last().value("error").toString().contains(QLatin1String("0.1")), out.constData());
    }

    // Ctrl-C while --verify waits for an instrument that never comes back:
    // the run ends at once as interrupted, its history row says stopped.
    void interruptDuringTheProof()
    {
        const QString database = m_state.filePath(QStringLiteral("interrupted.sqlite"));
        // Starts from an empty history, so a row left by an earlier run cannot satisfy or upset
        // the count at the end.
        QFile::remove(database);
        const int ftpPort = CliTest::FreePort();
        SimProcess sim;
        QVERIFY(sim.StartTcp(LanSim(ftpPort, {"--serial", "SN-61", "--firmware", "0.1", "--reboot-seconds", "1",
                                              "--fault", "no-return"})));
        QProcess cli;
        StartCli(cli, {"lan", "--host", "127.0.0.1", "--port", QString::number(sim.TcpPort()), "--ftp-port",
                       QString::number(ftpPort), "--verify", "--history-db", database, "--json"});
        QByteArray out;
        // This text marks the start of the wait for the restart. A signal sent earlier would
        // interrupt the transfer and test something else.
        QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("come back with the new firmware"), 60000);
        ::kill(pid_t(cli.processId()), SIGINT);
        QVERIFY(cli.waitForFinished(30000));
        out += cli.readAllStandardOutput();
        sim.Terminate();
        // 130 is the shell's usual code for a program ended by SIGINT: 128 plus signal number 2.
        // The updater returns it itself, after writing its result.
        QCOMPARE(cli.exitCode(), 130);
        const QList<QJsonObject> events = Events(out);
        QVERIFY(!events.isEmpty());
        QCOMPARE(events.last().value("outcome").toString(), QStringLiteral("interrupted"));
        QVERIFY(EventNames(events, "verified", "firmware").isEmpty());

        QByteArray rows, err;
        QProcess history;
        // Calls the shared starter directly, because this class's StartCli would add --release,
        // which the history command does not take.
        CliTest::StartCli(history, {"history", "--history-db", database, "--json"}, m_state.path());
        QCOMPARE(CliTest::RunToEnd(history, 90000, rows, err), 0);
        QStringList outcomes;
        // Picks the rows of this instrument by serial number and skips other lines. The list must
        // hold one entry, so the row was neither lost nor written twice; it says "stopped" where
        // the result event says "interrupted".
        for (const QJsonObject &row : Events(rows))
            if (row.value("serial").toString() == QLatin1String("SN-61"))
                outcomes << row.value("outcome").toString();
        QCOMPARE(outcomes, QStringList{QStringLiteral("stopped")});
    }

    // An update that reached the instrument is a row of the history, written
    // at its start and finished at its end; a dry run is none.
    void historyRecordsTheUpdate()
    {
        const QString database = m_state.filePath(QStringLiteral("recorded.sqlite"));
        QFile::remove(database);
        const int ftpPort = CliTest::FreePort();
        SimProcess sim;
        QVERIFY(sim.StartTcp(LanSim(ftpPort, {"--serial", "SN-90", "--firmware", "0.9"})));
        // Both runs below write to these buffers and to the same database: first a real update of
        // SN-90, then a dry run on SN-91.
        QByteArray out, err;
        QCOMPARE(RunCli({"lan", "--host", "127.0.0.1", "--port", QString::number(sim.TcpPort()), "--ftp-port",
                         QString::number(ftpPort), "--history-db", database, "--json"},
                        out, err),
                 0);
        QVERIFY(sim.WaitForResult());
        SimProcess dry;
        // The dry run gets a serial number of its own, so a row written by mistake would be
        // recognisable and would raise the count to two.
        QVERIFY(dry.StartTcp(LanSim(CliTest::FreePort(), {"--serial", "SN-91"})));
        QCOMPARE(RunCli({"lan", "--host", "127.0.0.1", "--port", QString::number(dry.TcpPort()), "--dry-run",
                         "--history-db", database},
                        out, err),
                 0);
        dry.Terminate();

        QByteArray rows;
        QProcess history; // history takes no --release
        CliTest::StartCli(history, {"history", "--history-db", database, "--json"}, m_state.path());
        QCOMPARE(CliTest::RunToEnd(history, 90000, rows, err), 0);
        QList<QJsonObject> recorded;
        // Lines without a serial number are not update rows and are left out of the count.
        for (const QJsonObject &row : Events(rows))
            if (!row.value("serial").toString().isEmpty())
                recorded << row;
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded.first().value("serial").toString(), QStringLiteral("SN-90"));
        // This is the version the instrument reported before the update, so the value has to
        // survive the change of firmware.
        QCOMPARE(recorded.first().value("firmware_before").toString(), QStringLiteral("0.9"));
        QCOMPARE(recorded.first().value("outcome").toString(), QStringLiteral("updated"));
        QCOMPARE(recorded.first().value("face").toString(), QStringLiteral("cli"));
        QCOMPARE(recorded.first().value("road").toString(), QStringLiteral("lan"));
    }

    // A hang-up (an SSH session that drops) or SIGTERM in the middle of a
    // transfer ends as SIGINT does: the result, the transcript's RESULT, 130.
    void hangUpEndsAsInterrupt_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGTERM") << SIGTERM;
    }

    // Sends the signal to the updater itself, as a closing session or a service manager would, and
    // expects an orderly end: the last output is a result event and the transcript is finished
    // with its own RESULT line.
    void hangUpEndsAsInterrupt()
    {
        QFETCH(int, signalNumber);
        const int ftpPort = CliTest::FreePort();
        SimProcess sim;
        // The stall at the third file holds the transfer open for 60 seconds, so the signal
        // arrives in the middle of an update and not after it.
        QVERIFY(sim.StartTcp(LanSim(ftpPort, {"--fault", "stall", "--fault-at", "3", "--stall-seconds", "60"})));
        QProcess cli;
        StartCli(cli, {"lan", "--host", "127.0.0.1", "--port", QString::number(sim.TcpPort()), "--ftp-port",
                       QString::number(ftpPort), "--json"});
        QByteArray out;
        // The quotes are part of the search, so it matches the event's name in the JSON. One
        // finished file proves that the transfer is under way.
        QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("\"file_done\""), 60000);
        ::kill(pid_t(cli.processId()), signalNumber);
        QVERIFY(cli.waitForFinished(30000));
        out += cli.readAllStandardOutput();
        // A process killed by a signal it does not handle is reported as CrashExit, so NormalExit
        // shows that the updater caught it. The exit code has a meaning only after that.
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        // The code does not depend on the signal: by the shell's rule of 128 plus the number,
        // SIGHUP would give 129 and SIGTERM 143, but each row expects the 130 of an interrupt.
        QCOMPARE(cli.exitCode(), 130);
        const QList<QJsonObject> events = Events(out);
        QVERIFY(!events.isEmpty());
        QCOMPARE(events.last().value("event").toString(), QStringLiteral("result"));
        QCOMPARE(events.last().value("outcome").toString(), QStringLiteral("interrupted"));
        QVERIFY(CliTest::Slurp(events.last().value("transcript").toString()).contains(QLatin1String("RESULT  stopped")));
    }

    // The reader of stdout goes away after one byte (`| head -c1`): the serial
    // update goes on to its end, its transcript and its exit status.
    void readerGoesAway()
    {
        // A serial update must not be dropped halfway because nobody reads its output any more.
        // Here writing to stdout fails almost from the start, and the update still has to deliver
        // all five files.
        SimProcess sim;
        QVERIFY(sim.Start({"--package", m_package.path(), "--key-delay", "600"}));
        const QString log = m_state.filePath(QStringLiteral("reader-gone.txt"));
        const QString status = m_state.filePath(QStringLiteral("reader-gone.status"));
        QProcess shell;
        // The updater is started by a shell here and not through CliTest::StartCli, so the test
        // itself has to point the state folder at the temporary one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_state.path());
        environment.insert(QStringLiteral("STATUS_FILE"), status);
        shell.setProcessEnvironment(environment);
        // The first argument behind the script becomes $0, the updater's path, and the rest become
        // "$@", so no path needs quoting inside the script. A pipeline's exit status is that of
        // its last command, head, so the updater's own status is written to a file from within the
        // braces.
        shell.start(QStringLiteral("/bin/sh"),
                    {"-c", "{ \"$0\" \"$@\"; echo $? > \"$STATUS_FILE\"; } | head -c1 > /dev/null",
                     QStringLiteral(TAVRIN_CLI_BINARY), "serial", "--port", sim.Pty(), "--yes", "--json", "--log", log,
                     "--release", m_package.path()});
        QVERIFY(shell.waitForFinished(120000));
        QVERIFY(sim.WaitForResult());
        QVERIFY2(sim.Output().contains("RESULT ok files=5/5"), qPrintable(sim.Output()));
        // echo ends its output with a newline, hence "0\n" and not "0".
        QCOMPARE(CliTest::Slurp(status), QStringLiteral("0\n"));
        const QString transcript = CliTest::Slurp(log);
        QVERIFY2(transcript.contains(QLatin1String("RESULT  succeeded")), qPrintable(transcript));
    }

    // SIGINT in the middle of a transfer stops as Cancel does: 130, the file
    // server gone; a second update on the same FTP port then succeeds.
    void interruptThenUpdateAgain()
    {
        const int ftpPort = CliTest::FreePort();
        // Everything but the instrument's port, which differs between the two simulators. The file
        // server port stays the same on purpose, since the second run proves that the first one
        // gave it back.
        const QStringList lan = {"lan", "--host", "127.0.0.1", "--ftp-port", QString::number(ftpPort), "--json"};
        {
            // The scope ends the first simulator and updater before the second run, and it also
            // closes the probe, which would otherwise hold the very port that the second updater
            // needs.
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
            // Listening succeeds only if no other socket still listens on the port. The updater
            // has exited by now, so nothing of its file server may remain.
            QVERIFY(probe.listen(QHostAddress::AnyIPv4, quint16(ftpPort)));
        }
        SimProcess sim;
        QVERIFY(sim.StartTcp(LanSim(ftpPort)));
        QByteArray out, err;
        // A complete update over the same port: it would end with 5, as in fileServerCannotStart,
        // if the port were still taken.
        QCOMPARE(RunCli(lan + QStringList{"--port", QString::number(sim.TcpPort())}, out, err), 0);
        QVERIFY(sim.WaitForResult());
        QCOMPARE(sim.ExitCode(), 0);
    }
};

// Gives the tests a QCoreApplication without a GUI, so they run on machines that have no display;
// the spies, sockets and processes need no more than that.
QTEST_GUILESS_MAIN(TestCliUpdate)
#include "tst_cliupdate.moc"
