/*
 * Feeds made-up update events to the output sinks and checks the exact bytes they write in plain,
 * terminal and JSON form. Most tests send a list of events through a sink into two memory buffers,
 * let it finish with an exit code, an error and a transcript path, and compare stdout and stderr
 * afterwards. Others call the JSON conversion, the live-line formatter or the fleet board
 * directly. A sink takes events in order and ends with one result, after which it writes nothing
 * more. Texts full of control characters run through several tests, since an instrument's words
 * must not steer the terminal.
 */
#include <QtTest>

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/output/CliEvent.h"
#include "tests/cli/CliTestSupport.h"
#include "cli/output/EventSink.h"
#include "cli/output/FleetBoard.h"
#include "cli/output/FleetOutput.h"
#include "cli/output/JsonSink.h"
#include "cli/output/OutputStream.h"
#include "cli/output/TerminalSink.h"

#include <csignal>
#include <unistd.h>

namespace {

// Texts as an instrument might send them: a colour escape, a cursor move, a
// C1 control (CSI), DEL, NUL and a bare CR that would overwrite the line.
const QString kHostile = QStringLiteral("Tav\x1b[31mrin\r\x1b[2J\u009b2Jx\x7fy") + QChar(0) + QStringLiteral("z");

// One update from start to end, the way an update reports it.
QList<CliEvent> Update(const QString &model = QStringLiteral("Tavrin"))
{
    // The question carries padding and CR LF on purpose: the plain sink must fold them into single
    // spaces, while JSON must keep them as they are.
    QList<CliEvent> events{
        CliEvent::Question(QStringLiteral("The serial update can take up to 40 minutes.     \r\nDo you wish to continue?\r\n"), true),
        CliEvent::Connected(QStringLiteral("serial"), QStringLiteral("/dev/ttyUSB0, 57600 baud")),
        CliEvent::Model(model),
        CliEvent::ImageChosen(QStringLiteral("5"), QStringLiteral("app_H3.bin")),
        CliEvent::Status(QStringLiteral("Rebooting %1...").arg(model)),
        CliEvent::Status(QStringLiteral("Press any key on the %1 to start update").arg(model)),
        CliEvent::FileStarted(QStringLiteral("gui.znc"), 1000),
    };
    // 41 events in steps of 2.5 percent. The file counts for 1000 of 3000 bytes in all, and the
    // time left is a whole-number division: at 500 bytes it is 2500 / 512 = 4 seconds.
    for (qint64 done = 0; done <= 1000; done += 25)
        events << CliEvent::Progress(QStringLiteral("gui.znc"), done, 1000, done, 3000, 512.0, (3000 - done) / 512);
    events << CliEvent::FileDone(QStringLiteral("gui.znc"), 1000)
           << CliEvent::FileStarted(QStringLiteral("app_H3.bin"), 2000);
    // 21 events in steps of 5 percent. The total starts at the 1000 bytes of the first file and
    // ends at 3000; -1 marks the time left as unknown.
    for (qint64 done = 0; done <= 2000; done += 100)
        events << CliEvent::Progress(QStringLiteral("app_H3.bin"), done, 2000, 1000 + done, 3000, 2048.0, -1);
    events << CliEvent::FileDone(QStringLiteral("app_H3.bin"), 2000)
           << CliEvent::Message(QStringLiteral("Update successful       "), false);
    return events;
}

struct Output
{
    QByteArray out;
    QByteArray err;
};

// Runs the events through a new sink and finishes it with a fixed transcript path. The buffers are
// declared before the sink, so they outlive it. The result is copied while the sink still exists,
// so it holds what Emit and Finish wrote and nothing from the destructor.
Output Feed(SinkMode mode, const QList<CliEvent> &events, int exitCode = 0, const QString &error = QString(),
            int width = 80)
{
    QBuffer out, err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    const std::unique_ptr<EventSink> sink = MakeSink(mode, out, err, width);
    for (const CliEvent &event : events)
        sink->Emit(event);
    sink->Finish(exitCode, error, QStringLiteral("/state/t.txt"));
    return {out.data(), err.data()};
}

// Returns an empty list as soon as one line is not a JSON object, so callers have to check that
// the list is not empty. The empty piece after the last newline is accepted, but an empty line
// elsewhere fails the parse.
QList<QJsonObject> ParseLines(const QByteArray &bytes)
{
    QList<QJsonObject> objects;
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i == lines.size() - 1 && lines.at(i).isEmpty())
            break; // after the last newline
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(lines.at(i), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            qWarning() << "not a JSON object:" << lines.at(i);
            return {};
        }
        objects << document.object();
    }
    return objects;
}

} // namespace

class TestCliSinks : public QObject
{
    Q_OBJECT

private slots:
    void plainLines()
    {
        const Output output = Feed(SinkMode::Plain, Update());
        const QString out = QString::fromUtf8(output.out);
        QCOMPARE(output.err, QByteArray());
        // CR LF and the runs of spaces have become single spaces, and the answer follows the
        // question on the same line.
        QVERIFY2(out.contains(QStringLiteral("The serial update can take up to 40 minutes. Do you wish to continue? yes\n")), qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("\nPress any key on the Tavrin to start update\n")));
        QVERIFY(out.contains(QStringLiteral("\nFile gui.znc (1000 bytes)\n")));
        // Every tenth of a file, once: 10 ... 100 % for each of the two files.
        QCOMPARE(out.count(QStringLiteral("\ngui.znc ")), 10);
        QCOMPARE(out.count(QStringLiteral("\napp_H3.bin ")), 10);
        // Percentages are cut, not rounded: 500 of 1000 bytes is 50%, and 500 of 3000 is 16.67,
        // shown as 16%.
        QVERIFY(out.contains(QStringLiteral("\ngui.znc 50% (entire update 16%)\n")));
        QVERIFY(out.contains(QStringLiteral("\napp_H3.bin 100% (entire update 100%)\n")));
        // The first event of a file, at 0 bytes, prints no line; the first tenth is the first one
        // shown.
        QVERIFY(!out.contains(QStringLiteral("gui.znc 0%")));
        QVERIFY(out.endsWith(QStringLiteral("Transcript: /state/t.txt\nResult: ok (exit 0)\n")));
        // -1 means that no control character was found. The newlines that end the lines do not
        // count, since this output is full of them.
        QCOMPARE(CliTest::FirstControl(output.out), -1);
    }

    void plainErrorsOnStderr()
    {
        const QList<CliEvent> events{CliEvent::Message(QStringLiteral("Can't start update!\r\nMake sure your Tavrin is connected    "), true)};
        const Output output = Feed(SinkMode::Plain, events, 3, QStringLiteral("the instrument did not answer"));
        // The error message and the final error both go to stderr, the latter with the program's
        // name in front, while the result line stays on stdout. Code 3 reads as "unreachable".
        QCOMPARE(output.err, QByteArray("Can't start update! Make sure your Tavrin is connected\n"
                                        "tavrin-update: the instrument did not answer\n"));
        QVERIFY(output.out.endsWith("Result: unreachable (exit 3)\n"));
    }

    // Whatever the instrument sends, no control character reaches a stdout
    // that is not a terminal, in plain or JSON form.
    void hostileTexts_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("plain") << int(SinkMode::Plain);
        QTest::newRow("json") << int(SinkMode::Json);
    }

    void hostileTexts()
    {
        QFETCH(int, mode);
        // The model reaches the status texts too. The events added below put the same text into
        // the other fields an instrument or a file name could fill.
        QList<CliEvent> events = Update(kHostile);
        events << CliEvent::Stall(kHostile) << CliEvent::FreshAttempt(kHostile)
               << CliEvent::Message(kHostile, true) << CliEvent::FileStarted(kHostile, 10)
               << CliEvent::Progress(kHostile, 10, 10, 10, 10, -1, -1)
               << CliEvent::ImageChosen(kHostile, kHostile)
               << CliEvent::Plan(kHostile, kHostile, {CliFile{kHostile, 1, QString(), true}}, kHostile);
        const Output output = Feed(SinkMode(mode), events, 1, kHostile);
        QCOMPARE(CliTest::FirstControl(output.out), -1);
        QCOMPARE(CliTest::FirstControl(output.err), -1);
        // Escape, C1, DEL and NUL turn into visible \x codes and the bare CR into a space. The
        // printable rest of a sequence, such as [31m, stays, as it does nothing without its
        // escape.
        if (SinkMode(mode) == SinkMode::Plain)
            QVERIFY2(output.out.contains("Instrument model: Tav\\x1b[31mrin \\x1b[2J\\x9b2Jx\\x7fy\\x00z"), output.out.constData());
    }

    void jsonStream()
    {
        const Output output = Feed(SinkMode::Json, Update(QStringLiteral("Tav\u009brin")), 1,
                                   QStringLiteral("No request!     \nUpdate failed"));
        QCOMPARE(output.err, QByteArray());
        QVERIFY(output.out.endsWith('\n'));
        const QList<QJsonObject> objects = ParseLines(output.out);
        QVERIFY(!objects.isEmpty());
        QStringList events;
        for (const QJsonObject &object : objects) {
            // Schema, event name and time are required on every line, so that a reader can handle
            // a line without those before it.
            QCOMPARE(object.value(QStringLiteral("schema")).toInt(), JsonSink::kSchema);
            QVERIFY(object.value(QStringLiteral("event")).isString());
            QVERIFY(QDateTime::fromString(object.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs).isValid());
            events << object.value(QStringLiteral("event")).toString();
        }
        QCOMPARE(events.count(QStringLiteral("result")), 1);
        QCOMPARE(events.last(), QStringLiteral("result"));
        // Progress at each whole percent that changes: 0, 2, 5, ... 100 of gui.znc (41 events).
        QCOMPARE(events.count(QStringLiteral("progress")), 41 + 21);
        const QJsonObject result = objects.last();
        QCOMPARE(result.value(QStringLiteral("exit_code")).toInt(), 1);
        QCOMPARE(result.value(QStringLiteral("outcome")).toString(), QStringLiteral("failed"));
        // JSON keeps the padding and the newline that plain output would fold, because its own
        // escaping makes them harmless.
        QCOMPARE(result.value(QStringLiteral("error")).toString(), QStringLiteral("No request!     \nUpdate failed"));
        QCOMPARE(result.value(QStringLiteral("transcript")).toString(), QStringLiteral("/state/t.txt"));
        const QJsonObject model = objects.at(events.indexOf(QStringLiteral("model")));
        QCOMPARE(model.value(QStringLiteral("model")).toString(), QStringLiteral("Tav\u009brin"));
        QVERIFY(output.out.contains("Tav\\u009brin"));
        // The progress events of a file follow one another, so the fourth one is 3 steps of 25
        // bytes in: 75.
        const QJsonObject progress = objects.at(events.indexOf(QStringLiteral("progress")) + 3);
        QCOMPARE(progress.value(QStringLiteral("file")).toString(), QStringLiteral("gui.znc"));
        QCOMPARE(progress.value(QStringLiteral("file_bytes")).toInt(), 75);
        QCOMPARE(progress.value(QStringLiteral("total_size")).toInt(), 3000);
        QCOMPARE(progress.value(QStringLiteral("rate")).toDouble(), 512.0);
        const QJsonObject question = objects.first();
        QCOMPARE(question.value(QStringLiteral("answer")).toString(), QStringLiteral("yes"));
        QVERIFY(question.value(QStringLiteral("text")).toString().contains(QStringLiteral("\r\nDo you wish")));
    }

    // A link error's number in the system's words, beside the dialog's text.
    void systemErrorWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("words");
        // The numbers are Linux errno values, and the expected words start in lower case because
        // they are put in parentheses behind the text.
        QTest::newRow("refused") << "Connect ERROR #111" << "connection refused";
        QTest::newRow("timed out") << "Receive timeout ERROR #110" << "connection timed out";
        QTest::newRow("device gone") << "Error: invalid_handle_value\n ERROR #2" << "no such file or directory";
        // Resolver codes are negative and not errno values, so no words are given for them.
        QTest::newRow("resolver code") << "GetHostByName ERROR #-2" << "";
        QTest::newRow("no number") << "Update successful       " << "";
        // The number has to end the text; the same 111 in the middle gives nothing.
        QTest::newRow("number inside") << "ERROR #111 and more" << "";
    }

    void systemErrorWords()
    {
        QFETCH(QString, text);
        QFETCH(QString, words);
        QCOMPARE(SystemErrorWords(text), words);
    }

    void systemErrorInEveryMode()
    {
        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        const auto plain = MakeSink(SinkMode::Plain, out, err);
        plain->Emit(CliEvent::Message(QStringLiteral("Connect ERROR #111"), true));
        plain->Finish(3, QStringLiteral("Connect ERROR #111"));
        // Plain output adds the words to the message and again to the final error, even when both
        // carry the same text.
        QCOMPARE(err.data(), QByteArray("Connect ERROR #111 (connection refused)\n"
                                        "tavrin-update: Connect ERROR #111 (connection refused)\n"));
        const QJsonObject message = JsonSink::ToJson(CliEvent::Message(QStringLiteral("Connect ERROR #111"), true));
        // In JSON the text stays exactly as it was and the words go into a field of their own, so
        // a reader can still match the text.
        QCOMPARE(message.value("text").toString(), QStringLiteral("Connect ERROR #111"));
        QCOMPARE(message.value("system_error").toString(), QStringLiteral("connection refused"));
        const QJsonObject result = JsonSink::ToJson(CliEvent::Result(3, QStringLiteral("Connect ERROR #111"), QString()));
        QCOMPARE(result.value("error").toString(), QStringLiteral("Connect ERROR #111"));
        QCOMPARE(result.value("system_error").toString(), QStringLiteral("connection refused"));
    }

    // stdout's reader has gone: the first write fails with EPIPE (SIGPIPE
    // ignored, as the program does), the stream stops writing, and a sink
    // writing to it goes on to its result.
    void outputStreamOnAClosedPipe()
    {
        struct sigaction ignore = {}, before = {};
        // With the default action, a write to a pipe without a reader would kill the test process.
        // The old action is kept in before and put back at the end.
        ignore.sa_handler = SIG_IGN;
        QCOMPARE(::sigaction(SIGPIPE, &ignore, &before), 0);
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        OutputStream stream(ends[1]);
        // The first write goes through while the reader is still there; its 6 bytes are read back
        // before the reading end is closed.
        QCOMPARE(stream.write("first\n"), qint64(6));
        char got[16] = {};
        QCOMPARE(::read(ends[0], got, sizeof got), ssize_t(6));
        ::close(ends[0]);
        // Closing the reader is not noticed by itself; the stream counts as broken once a write
        // has failed, which happens inside the sink below.
        QVERIFY(!stream.IsBroken());
        JsonSink sink(stream);
        for (const CliEvent &event : Update())
            sink.Emit(event);
        sink.Finish(0);
        // The sink must reach its finished state even though its lines went nowhere, since the
        // update itself does not depend on who is reading.
        QVERIFY(sink.Finished());
        QVERIFY(stream.IsBroken());
        QCOMPARE(stream.WriteError(), EPIPE);
        ::close(ends[1]);
        QCOMPARE(::sigaction(SIGPIPE, &before, nullptr), 0);
    }

    void jsonUnknownsAreNull()
    {
        // -1 stands for an unknown rate and time left. isNull() is false for a missing key, so
        // these checks also require the keys to be present.
        const QJsonObject progress = JsonSink::ToJson(CliEvent::Progress(QStringLiteral("f"), 1, 2, 3, 4, -1, -1));
        QVERIFY(progress.value(QStringLiteral("rate")).isNull());
        QVERIFY(progress.value(QStringLiteral("seconds_left")).isNull());
        const QJsonObject ok = JsonSink::ToJson(CliEvent::Result(0, QString(), QString()));
        QVERIFY(ok.value(QStringLiteral("error")).isNull());
        QVERIFY(ok.value(QStringLiteral("transcript")).isNull());
        // The smallest int stands for a range with no lower end and becomes null, so the number
        // itself never shows up in the output.
        const QJsonObject low = JsonSink::ToJson(CliEvent::ImageRange(std::numeric_limits<int>::min(), 2, QStringLiteral("app_sw.bin"), true));
        QVERIFY(low.value(QStringLiteral("lowest")).isNull());
        QCOMPARE(low.value(QStringLiteral("highest")).toInt(), 2);
    }

    void planInJson()
    {
        const QList<CliFile> files{{QStringLiteral("gui.znc"), 10, QString(), true}, {QStringLiteral("app_32.bin"), 20, QString(), true}};
        const QJsonObject plan = JsonSink::ToJson(CliEvent::Plan(QStringLiteral("Tavrin"), QStringLiteral("app_32.bin"), files, QStringLiteral("SERVICE:UPDATE FTP, ...")));
        QCOMPARE(plan.value(QStringLiteral("event")).toString(), QStringLiteral("plan"));
        const QJsonArray array = plan.value(QStringLiteral("files")).toArray();
        QCOMPARE(array.size(), 2);
        // The array keeps the order of the list, so the second entry is app_32.bin with its 20
        // bytes.
        QCOMPARE(array.at(1).toObject().value(QStringLiteral("size")).toInt(), 20);
        QCOMPARE(plan.value(QStringLiteral("command")).toString(), QStringLiteral("SERVICE:UPDATE FTP, ..."));
    }

    // Exactly one result, whoever calls Finish, and nothing after it.
    void oneResult_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("plain") << int(SinkMode::Plain);
        QTest::newRow("terminal") << int(SinkMode::Terminal);
        QTest::newRow("json") << int(SinkMode::Json);
    }

    void oneResult()
    {
        QFETCH(int, mode);
        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        const std::unique_ptr<EventSink> sink = MakeSink(SinkMode(mode), out, err);
        sink->Emit(CliEvent::Status(QStringLiteral("before")));
        // A Result that arrives as an event ends the sink just as Finish does. The Finish(0) that
        // follows must not replace code 130 with success, and the later status must not appear.
        sink->Emit(CliEvent::Result(130, QStringLiteral("interrupted"), QString()));
        sink->Finish(0);
        sink->Emit(CliEvent::Status(QStringLiteral("after")));
        QVERIFY(sink->Finished());
        const QByteArray all = out.data() + err.data();
        QCOMPARE(all.count("130"), 1);
        QVERIFY(!all.contains("after"));
        QVERIFY(!all.contains("exit 0"));
    }

    void terminalLiveLine()
    {
        const Output output = Feed(SinkMode::Terminal, Update(kHostile));
        const QByteArray &out = output.out;
        // Every escape is ours: CR, then erase to the end of the line.
        for (qsizetype at = out.indexOf('\x1b'); at >= 0; at = out.indexOf('\x1b', at + 1)) {
            // The first check keeps at - 1 inside the text. An escape from the instrument's own
            // text would have neither the CR before it nor the [K after it, and would fail here.
            QVERIFY2(at > 0 && out.at(at - 1) == '\r' && out.mid(at, 3) == "\x1b[K", out.mid(at - 10, 20).constData());
        }
        // The live line is redrawn in place, then cleared for each line above it.
        QVERIFY(out.contains("\r\x1b[Kgui.znc  50%  | entire 16%  | 512 B/s  | 00:00:04 left"));
        // 2048 bytes a second is shown as 2.0 KiB/s, whereas 512 above stays in bytes. The unknown
        // time left becomes dashes of the same width.
        QVERIFY(out.contains("\r\x1b[Kapp_H3.bin  100%  | entire 100%  | 2.0 KiB/s  | --:--:-- left"));
        // A line above the live line takes three steps: clear the live line, print the text with
        // its newline, draw the live line again below it.
        QVERIFY(out.contains("\r\x1b[KDone gui.znc\n\r\x1b[Kgui.znc  100%"));
        // Status texts stay above the live line, on lines of their own.
        QVERIFY(out.contains("\nPress any key on the Tav\\x1b[31mrin \\x1b[2J\\x9b2Jx\\x7fy\\x00z to start update\n"));
        // At the end the live line is cleared and not drawn again, so the transcript and the
        // result stand alone.
        QVERIFY(out.endsWith("\r\x1b[KTranscript: /state/t.txt\nResult: ok (exit 0)\n"));
    }

    // A progress that changes nothing on the line is not drawn again.
    void terminalSkipsRepeats()
    {
        const CliEvent progress = CliEvent::Progress(QStringLiteral("a"), 1, 1000, 1, 1000, 10, 99);
        // 1 of 1000 bytes is cut to 0%, and the three events give the same line. Finish clears
        // that line without redrawing it, so the count stays at 1.
        const Output output = Feed(SinkMode::Terminal, {progress, progress, progress});
        QCOMPARE(output.out.count("a  0%"), 1);
    }

    void terminalLineFitsWidth()
    {
        const CliEvent progress = CliEvent::Progress(QStringLiteral("fpga/digi_zf.hex"), 5, 10, 5, 10, 1e6, 3725);
        // 1e6 / 1024 = 976.6 KiB/s, and 3725 seconds are 1 hour, 2 minutes and 5 seconds.
        QCOMPARE(TerminalSink::LiveLine(progress, 200),
                 QStringLiteral("fpga/digi_zf.hex  50%  | entire 50%  | 976.6 KiB/s  | 01:02:05 left"));
        // A width of 30 gives 29 characters. The last column stays free, because filling it can
        // make a terminal wrap, and a wrapped line cannot be redrawn with a CR.
        QCOMPARE(TerminalSink::LiveLine(progress, 30).size(), 29);
    }

    void terminalErrorClearsLiveLine()
    {
        QList<CliEvent> events{CliEvent::FileStarted(QStringLiteral("a"), 10),
                               CliEvent::Progress(QStringLiteral("a"), 5, 10, 5, 10, 1, 5),
                               CliEvent::Message(QStringLiteral("Connection timed out, aborting transfer"), true)};
        const Output output = Feed(SinkMode::Terminal, events, 1, QStringLiteral("stalled"));
        QCOMPARE(output.err, QByteArray("Connection timed out, aborting transfer\ntavrin-update: stalled\n"));
        QVERIFY(output.out.contains("\r\x1b[Ka  50%"));
        // The live line is on stdout and the error on stderr, which often share one screen. So
        // stdout first gets a clear, then the error goes out on the other stream, and then the
        // live line is drawn again until Finish clears it for good.
        QVERIFY(output.out.endsWith("\r\x1b[K\r\x1b[Ka  50%  | entire 50%  | 1 B/s  | 00:00:05 left\r\x1b[KTranscript: /state/t.txt\nResult: failed (exit 1)\n"));
    }

    // Two instruments through one fleet output: each event is tagged with its
    // instrument, one instrument's failure is its own, the summary names it.
    void fleetOutput_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("plain") << int(SinkMode::Plain);
        QTest::newRow("json") << int(SinkMode::Json);
        QTest::newRow("terminal") << int(SinkMode::Terminal);
    }

    void fleetOutput()
    {
        QFETCH(int, mode);
        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        const QString a = QStringLiteral("10.0.0.2"), b = QStringLiteral("10.0.0.3");
        // The three instruments take the three possible ways: the first succeeds, the second
        // fails, and the third is never started. The index passed to Started, Sink and Row is the
        // position in this list.
        FleetOutput fleet(SinkMode(mode), out, err, 100, {a, b, QStringLiteral("10.0.0.4")});
        fleet.Started(0);
        fleet.Started(1);
        EventSink &first = fleet.Sink(0);
        EventSink &second = fleet.Sink(1);
        first.Emit(CliEvent::Model(QStringLiteral("Tavrin")));
        second.Emit(CliEvent::Model(kHostile));
        first.Emit(CliEvent::ImageChosen(QStringLiteral("5"), QStringLiteral("app_H3.bin")));
        first.Emit(CliEvent::FileStarted(QStringLiteral("gui.znc"), 10));
        // 5 of 10 bytes is half of the file but 10 of 40 is a quarter of the update; the board's
        // 25% below is the latter.
        first.Emit(CliEvent::Progress(QStringLiteral("gui.znc"), 5, 10, 10, 40, -1, 12));
        // The second instrument ends while the first is in the middle of a file, and the first
        // must still go on to its own success.
        second.Finish(4, QStringLiteral("Incompatible package"), QStringLiteral("/state/b.txt"));
        first.Emit(CliEvent::FileDone(QStringLiteral("gui.znc"), 10));
        first.Finish(0, QString(), QStringLiteral("/state/a.txt"));
        fleet.NotStarted(2, QStringLiteral("interrupted"));
        // The fleet's own code is 1, not the 4 of the instrument that failed; that 4 is kept in
        // its row.
        QCOMPARE(fleet.Finish(std::nullopt), 1);
        QCOMPARE(fleet.Row(0).image, QStringLiteral("app_H3.bin"));
        QCOMPARE(fleet.Row(1).exitCode, 4);
        QCOMPARE(fleet.Row(1).model, kHostile);
        QVERIFY(fleet.Row(0).durationMs >= 0);
        // -1 marks a duration that was never measured, unlike a very short one of 0 ms. It becomes
        // null in JSON and a dash in the table.
        QCOMPARE(fleet.Row(2).durationMs, -1);

        const QByteArray text = out.data();
        if (SinkMode(mode) == SinkMode::Json) {
            const QList<QJsonObject> events = ParseLines(text);
            QVERIFY(events.size() > 4);
            // Leaves out the last object, which is the result of the whole fleet and belongs to no
            // single instrument.
            for (qsizetype i = 0; i + 1 < events.size(); ++i)
                QVERIFY(!events[i].value("instrument").toString().isEmpty());
            // The object before the last is the third instrument's own result, since NotStarted
            // was called after the other two had finished.
            QCOMPARE(events[events.size() - 2].value("event").toString(), QStringLiteral("instrument_result"));
            const QJsonObject result = events.last();
            QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
            QCOMPARE(result.value("exit_code").toInt(), 1);
            QCOMPARE(result.value("error").toString(), QStringLiteral("2 of 3 instruments not updated: 10.0.0.3, 10.0.0.4"));
            const QJsonArray rows = result.value("instruments").toArray();
            QCOMPARE(rows.size(), 3);
            QCOMPARE(rows[1].toObject().value("outcome").toString(), QStringLiteral("incompatible"));
            QCOMPARE(rows[1].toObject().value("error").toString(), QStringLiteral("Incompatible package"));
            QCOMPARE(rows[1].toObject().value("transcript").toString(), QStringLiteral("/state/b.txt"));
            QCOMPARE(rows[0].toObject().value("image").toString(), QStringLiteral("app_H3.bin"));
            QVERIFY(rows[2].toObject().value("seconds").isNull());
            // Never contacted: no exit code of its own, in the summary and in its own result.
            QVERIFY(rows[2].toObject().value("exit_code").isNull());
            QCOMPARE(rows[2].toObject().value("outcome").toString(), QStringLiteral("not started"));
            QCOMPARE(rows[2].toObject().value("error").toString(), QStringLiteral("interrupted"));
            const QJsonObject third = events[events.size() - 2];
            QCOMPARE(third.value("instrument").toString(), QStringLiteral("10.0.0.4"));
            QVERIFY(third.value("exit_code").isNull());
            QCOMPARE(third.value("outcome").toString(), QStringLiteral("not started"));
            QCOMPARE(CliTest::FirstControl(text), -1);
            // The table and the live block below exist in the text forms alone.
            return;
        }
        const QString summary = FleetOutput::Table({fleet.Row(0), fleet.Row(1), fleet.Row(2)});
        // The table is built again from the rows and has to be the very end of stdout. It has no
        // newline of its own, which is why one is added here and why the last pattern below can
        // end in $.
        QVERIFY2(text.endsWith(summary.toUtf8() + '\n'), text.constData());
        QVERIFY(summary.startsWith(QStringLiteral("INSTRUMENT  MODEL")));
        // The last digit of the time is left open, so a slow machine may take up to 9 seconds
        // without failing the test.
        QVERIFY(summary.contains(QRegularExpression("\n10.0.0.2 +Tavrin +app_H3.bin +ok +00:00:0\\d *\n")));
        // The row holds the raw model text, as checked above, and the table escapes it when it is
        // formatted. A dash stands for the image that was never chosen.
        QVERIFY(summary.contains(QRegularExpression("\n10.0.0.3 +Tav\\\\x1b.* +- +incompatible +00:00:0\\d +Incompatible package\n")));
        QVERIFY(summary.contains(QRegularExpression("\n10.0.0.4 +- +- +not started +- +interrupted$")));
        QVERIFY2(err.data().endsWith("tavrin-update: 2 of 3 instruments not updated: 10.0.0.3, 10.0.0.4\n"),
                 err.data().constData());
        if (SinkMode(mode) == SinkMode::Plain) {
            QCOMPARE(CliTest::FirstControl(text), -1);
            // Everything ahead of the table is output of single instruments, so a line without a
            // tag there could not be traced to its instrument.
            const QList<QByteArray> lines = text.left(text.indexOf("INSTRUMENT")).split('\n');
            for (const QByteArray &line : lines)
                QVERIFY2(line.isEmpty() || line.startsWith("[10.0.0.2] ") || line.startsWith("[10.0.0.3] ")
                             || line.startsWith("[10.0.0.4] "),
                         line.constData());
            QVERIFY(text.contains("[10.0.0.2] Transcript: /state/a.txt"));
        } else {
            // The live block: a header and one line per instrument, redrawn in place.
            QVERIFY(text.contains("INSTRUMENT  MODEL"));
            // While a file is running, its name takes the place of the image, with the share of
            // the entire update and the 12 seconds left.
            QVERIFY(QString::fromUtf8(text).contains(QRegularExpression("10\\.0\\.0\\.2 +Tavrin +gui\\.znc +25% +00:00:12")));
            // Moves the cursor up 4 lines, to the first column, and erases all below. The 4 is the
            // header and three instruments, so it changes with the length of the list.
            QVERIFY(text.contains("\x1b[4A\r\x1b[J"));
        }
    }

    // A stalled instrument's line says so until it fetches again.
    void fleetBoardStallAndReturn()
    {
        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        FleetBoard board(out, err, 80, {QStringLiteral("10.0.0.2")});
        board.Event(0, CliEvent::Connected(QStringLiteral("lan"), QStringLiteral("10.0.0.2:49200")));
        board.Event(0, CliEvent::Stall(QStringLiteral("Connection timed out, aborting transfer")));
        board.Event(0, CliEvent::FreshAttempt(QStringLiteral("Waiting for the instrument to fetch the files again")));
        // The announced fresh attempt must not clear the stall, as the instrument has not come
        // back yet; the next status is what sets the row to running.
        QVERIFY2(board.Row(0).endsWith(QStringLiteral("stalled")), qPrintable(board.Row(0)));
        board.Event(0, CliEvent::Status(QStringLiteral("Update in progress...")));
        QVERIFY2(board.Row(0).endsWith(QStringLiteral("running")), qPrintable(board.Row(0)));
    }

    // The board's lines never wrap, whatever the instrument says.
    void fleetBoardFitsWidth()
    {
        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        FleetBoard board(out, err, 40, {QStringLiteral("192.168.100.200")});
        board.Event(0, CliEvent::Model(QString(60, QLatin1Char('M'))));
        board.Event(0, CliEvent::Progress(QString(60, QLatin1Char('f')), 1, 2, 1, 2, -1, 5));
        // A width of 40 leaves 39 characters, with the last column kept free as on the live line.
        QVERIFY(board.Row(0).size() <= 39);
        QVERIFY(board.Header().size() <= 39);
        // The address is shown in full and the long model is what gets cut: 15 characters and two
        // spaces leave 22 for all the rest.
        QVERIFY(board.Row(0).startsWith(QStringLiteral("192.168.100.200  MMMM")));
    }
};

// Needs no display, as the sinks write to buffers and pipes; the .moc below is for the test class
// in this file.
QTEST_GUILESS_MAIN(TestCliSinks)
#include "tst_clisinks.moc"
