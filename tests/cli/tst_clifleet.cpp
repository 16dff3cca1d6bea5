// Several instruments at once through the real tavrin-update against several
// instrument simulators: on the LAN road each simulator has its own loopback
// address (127.0.0.2, 127.0.0.3, ...) and fetches from the one file server
// from there; on the serial road each has its own pseudo-terminal.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

#include "tests/cli/CliRun.h"
#include "tests/e2e/SimProcess.h"

namespace {

// What each simulated instrument is and how its update must end.
struct Instrument
{
    // Also the name under which the program reports this instrument, in the events' instrument
    // field and in the summary rows.
    QString address;
    // Added after the arguments common to all simulators. The single word "absent" is not passed
    // on: it makes StartLanSims start nothing, so that the address refuses connections.
    QStringList simArguments;
};

} // namespace

// Each LAN test follows one path: StartLanSims brings up the instruments, LanArguments builds a
// command line for the same list, and Of picks one instrument's events out of the mixed output.
// The packages are made once and only read afterwards. All runs share the state folder, so files
// that a test puts there need names of their own.
class TestCliFleet : public QObject
{
    Q_OBJECT

    static constexpr int kBase = 20000;      // serial: an update of some seconds
    static constexpr int kLanBase = 400000;  // LAN: some MiB for three instruments at once

    QTemporaryDir m_package;
    QTemporaryDir m_lanPackage;
    QTemporaryDir m_state;

    // The serial release unless the arguments name one.
    void StartCli(QProcess &cli, const QStringList &arguments)
    {
        // LanArguments already brings --release with the LAN package, so nothing is added for
        // those runs; the serial tests and the option checks get the small package.
        const QStringList release = arguments.contains("--release") ? QStringList() : QStringList{"--release", m_package.path()};
        CliTest::StartCli(cli, arguments + release, m_state.path());
        QVERIFY(cli.waitForStarted());
    }

    int RunCli(const QStringList &arguments, QByteArray &out, QByteArray &err)
    {
        // Blocking here is harmless for the instruments, as each simulator is a process of its own
        // and goes on working meanwhile.
        QProcess cli;
        StartCli(cli, arguments);
        return CliTest::RunToEnd(cli, 240000, out, err);
    }

    static QList<QJsonObject> Events(const QByteArray &out) { return CliTest::JsonEvents(out); }

    // An empty type matches every event of the instrument, which keeps the order between different
    // types visible. The closing result event carries no instrument and so is never found under an
    // address.
    static QList<QJsonObject> Of(const QList<QJsonObject> &events, const QString &instrument, const QString &type)
    {
        QList<QJsonObject> found;
        for (const QJsonObject &event : events)
            if (event.value("instrument").toString() == instrument && (type.isEmpty() || event.value("event") == type))
                found << event;
        return found;
    }

    // QFileInfo gives 0 for a file that does not exist, so a misspelt name would make the expected
    // sum smaller instead of failing here.
    qint64 FileSize(const QString &name) const { return QFileInfo(m_lanPackage.filePath("Update/" + name)).size(); }

    // The five files an instrument with this application image fetches.
    qint64 PackageSum(const QString &image) const
    {
        // The package holds several application images, but an instrument fetches only the one
        // chosen for it. Its total is therefore the four common files plus that single image, not
        // the size of the whole folder.
        return FileSize("gui.znc") + FileSize(image) + FileSize("newvers") + FileSize("fpga/digi_zf.hex")
            + FileSize("fpga/frac_n.hex");
    }

    // Simulators on their own addresses, all with the command port tcpPort.
    bool StartLanSims(std::vector<std::unique_ptr<SimProcess>> &sims, const QList<Instrument> &instruments,
                      int tcpPort, int ftpPort)
    {
        for (const Instrument &instrument : instruments) {
            // An absent instrument gets no entry in sims, so from there on the indexes of sims and
            // instruments differ. It still gets its --host in LanArguments, so the program does
            // try to reach it.
            if (instrument.simArguments == QStringList{"absent"})
                continue;
            auto sim = std::make_unique<SimProcess>();
            // All simulators are given the same file server port, and --ftp-source makes each one
            // fetch from its own address. The instrument's arguments come last, so that one can
            // set a common option again, as lanStallsEndTheRun does with --key-delay.
            const QStringList arguments = QStringList{"--package", m_lanPackage.path(), "--ftp-host", "127.0.0.1",
                                                      "--ftp-port", QString::number(ftpPort), "--ftp-source",
                                                      instrument.address, "--key-delay", "1000", "--quiet"}
                + instrument.simArguments;
            if (!sim->StartTcp(arguments, QStringLiteral("%1:%2").arg(instrument.address).arg(tcpPort)))
                return false;
            // The caller's vector owns the simulators and must live as long as the run. After a
            // failed start those already running stay in it.
            sims.push_back(std::move(sim));
        }
        return true;
    }

    // An instrument's bars measure its own package and never run past it (a
    // file fetched between two polls of its monitor shows no progress).
    void CheckOwnProgress(const QList<QJsonObject> &events, const QString &address, const QString &image) const
    {
        // Without any progress event the loop does nothing and the check passes, which is
        // intended: with small files an update may show none.
        for (const QJsonObject &event : Of(events, address, "progress")) {
            const QByteArray text = QJsonDocument(event).toJson(QJsonDocument::Compact);
            // Sizes are read as double, the number type of JSON, which is exact for whole numbers
            // up to 2^53; toInt would give 0 for a value beyond the int range.
            QCOMPARE(qint64(event.value("total_size").toDouble()), PackageSum(image));
            QVERIFY2(event.value("total_bytes").toDouble() <= event.value("total_size").toDouble(), text.constData());
            QVERIFY2(event.value("file_bytes").toDouble() <= event.value("file_size").toDouble(), text.constData());
            // Names are compared in lower case, so app_H3.bin and app_h3.bin count as the same.
            // Only app_ files tell the instruments apart; the other four are common to all and may
            // appear under any address.
            const QString file = event.value("file").toString().toLower();
            QVERIFY2(!file.startsWith("app_") || file == image.toLower(), text.constData());
        }
    }

    QStringList LanArguments(const QList<Instrument> &instruments, int tcpPort, int ftpPort)
    {
        // One --host for each instrument, in the order of the list. The summary rows come in this
        // order too, and the tests rely on it when they index them.
        QStringList arguments{"lan", "--port", QString::number(tcpPort), "--ftp-port", QString::number(ftpPort),
                              "--release", m_lanPackage.path()};
        for (const Instrument &instrument : instruments)
            arguments << "--host" << instrument.address;
        return arguments;
    }

private slots:
    void initTestCase()
    {
        QTcpSocket probe;
        if (!probe.bind(QHostAddress(QStringLiteral("127.0.0.5")), 0))
            QSKIP("the loopback addresses 127.0.0.2 and on are not usable on this machine");
        QVERIFY(m_package.isValid() && m_lanPackage.isValid() && m_state.isValid());
        QVERIFY(SimProcess::MakeSample(m_package.path(), kBase));
        QVERIFY(SimProcess::MakeSample(m_lanPackage.path(), kLanBase));
    }

    // Eight instruments at once: each update is a row of the history, with
    // the serial number its instrument gave.
    void lanFleetInHistory()
    {
        QList<Instrument> instruments;
        QStringList serials;
        // i runs from 2 to 9 and gives SN-F2 to SN-F9. With a single digit the order of creation
        // is also the sorted order, which the comparison at the end needs; an SN-F10 would sort
        // before SN-F2.
        for (int i = 2; i < 10; ++i) {
            const QString serial = QStringLiteral("SN-F%1").arg(i);
            instruments.append({QStringLiteral("127.0.0.%1").arg(i), {"--serial", serial}});
            serials << serial;
        }
        const int tcpPort = CliTest::FreePort(QHostAddress("127.0.0.2"));
        const int ftpPort = CliTest::FreePort();
        std::vector<std::unique_ptr<SimProcess>> sims;
        QVERIFY(StartLanSims(sims, instruments, tcpPort, ftpPort));
        // A database file for this test alone, so that updates made by other tests cannot add rows
        // to it.
        const QString database = m_state.filePath(QStringLiteral("fleet-history.sqlite"));
        QByteArray out, err;
        QCOMPARE(RunCli(LanArguments(instruments, tcpPort, ftpPort) << "--history-db" << database, out, err), 0);
        for (const auto &sim : sims)
            QVERIFY(sim->WaitForResult());

        QProcess history;
        // Calls the shared helper directly, because the member StartCli would add a --release to
        // the history command.
        CliTest::StartCli(history, {"history", "--history-db", database, "--json"}, m_state.path());
        QByteArray rows;
        QCOMPARE(CliTest::RunToEnd(history, 90000, rows, err), 0);
        QStringList recorded;
        for (const QJsonObject &row : Events(rows)) {
            // Lines without a serial number are passed over. A lost or doubled update is still
            // noticed, as it would make the recorded list differ from the expected one.
            if (row.value("serial").toString().isEmpty())
                continue;
            QCOMPARE(row.value("outcome").toString(), QStringLiteral("updated"));
            QCOMPARE(row.value("face").toString(), QStringLiteral("cli"));
            recorded << row.value("serial").toString();
        }
        // Parallel updates may end in any order, so the rows are sorted before they are compared.
        recorded.sort();
        QCOMPARE(recorded, serials);
    }

    // Three instruments with three different images at once: each gets its
    // own files byte for byte, and its events, progress and summary row are its own.
    void lanEachInstrumentItsOwn()
    {
        const QList<Instrument> instruments = {{"127.0.0.2", {"--hwid", "5"}},
                                               {"127.0.0.3", {"--hwid", "1"}},
                                               {"127.0.0.4", {"--hwid", "3"}}};
        // Parallel to instruments: hardware id 5 takes app_H3.bin, 1 takes app_sw.bin and 3 takes
        // app_32.bin. A new instrument needs an entry in both lists at the same position.
        const QStringList images = {"app_H3.bin", "app_sw.bin", "app_32.bin"};
        const int tcpPort = CliTest::FreePort(QHostAddress("127.0.0.2"));
        const int ftpPort = CliTest::FreePort();
        std::vector<std::unique_ptr<SimProcess>> sims;
        QVERIFY(StartLanSims(sims, instruments, tcpPort, ftpPort));
        QByteArray out, err;
        // The code is kept and compared only after the simulators' verdicts, so that a failed
        // update is reported with the simulator's output and not just with a number.
        const int code = RunCli(LanArguments(instruments, tcpPort, ftpPort) << "--json", out, err);
        for (const auto &sim : sims) {
            QVERIFY(sim->WaitForResult());
            QVERIFY2(sim->Output().contains("RESULT ok files=5/5"), qPrintable(sim->Output()));
        }
        QCOMPARE(code, 0);
        QCOMPARE(err, QByteArray());

        const QList<QJsonObject> events = Events(out);
        QVERIFY2(!events.isEmpty(), out.constData());
        // Exactly one event speaks for the whole run, the result at the very end. Any other has to
        // name its instrument, or it could not be assigned in the mixed stream.
        int results = 0;
        for (const QJsonObject &event : events) {
            QCOMPARE(event.value("schema").toInt(), 1);
            if (event.value("event") == "result")
                ++results;
            else
                QVERIFY2(!event.value("instrument").toString().isEmpty(), qPrintable(event.value("event").toString()));
        }
        QCOMPARE(results, 1);
        const QJsonObject result = events.last();
        QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
        QCOMPARE(result.value("exit_code").toInt(), 0);
        const QJsonArray rows = result.value("instruments").toArray();
        QCOMPARE(rows.size(), 3);

        for (int i = 0; i < instruments.size(); ++i) {
            const QString address = instruments[i].address;
            const QString image = images[i];
            QCOMPARE(Of(events, address, "image_chosen").size(), 1);
            QCOMPARE(Of(events, address, "image_chosen").first().value("image").toString(), image);
            QStringList done;
            for (const QJsonObject &event : Of(events, address, "file_done"))
                done << event.value("file").toString().toLower();
            // Sorted because the order of the fetches is not the point here. Comparing whole lists
            // also catches a file that is reported twice or under the wrong instrument.
            done.sort();
            QCOMPARE(done, (QStringList{image.toLower(), "fpga/digi_zf.hex", "fpga/frac_n.hex", "gui.znc", "newvers"}));
            CheckOwnProgress(events, address, image);
            // A failed QCOMPARE inside CheckOwnProgress leaves only that function, so the test has
            // to ask for the failure and return by itself.
            if (QTest::currentTestFailed())
                return;
            const QList<QJsonObject> ends = Of(events, address, "instrument_result");
            QCOMPARE(ends.size(), 1);
            QCOMPARE(ends.first().value("exit_code").toInt(), 0);
            // The path is taken from the event, so this reads the transcript the program itself
            // assigns to the instrument.
            const QString transcript = CliTest::Slurp(ends.first().value("transcript").toString());
            QVERIFY2(transcript.contains("RESULT  succeeded"), qPrintable(transcript));
            QVERIFY(transcript.contains(address));
            // Lines of updates running side by side must not end up in each other's transcript.
            // Searching for the bare address works because none of the three is the beginning of
            // another.
            for (const Instrument &other : instruments)
                QVERIFY(other.address == address || !transcript.contains(other.address));

            const QJsonObject row = rows[i].toObject();
            QCOMPARE(row.value("instrument").toString(), address);
            QCOMPARE(row.value("model").toString(), QStringLiteral("Tavrin"));
            QCOMPARE(row.value("image").toString(), image);
            QCOMPARE(row.value("outcome").toString(), QStringLiteral("ok"));
            QVERIFY(row.value("seconds").toDouble() > 0);
        }
    }

    // One refuses the package, one cannot be reached, one stalls for good:
    // the others are updated all the same, and the summary says who failed and why.
    void lanFailuresStopNoOther()
    {
        const QList<Instrument> instruments = {
            {"127.0.0.2", {}},
            {"127.0.0.3", {"--model", "Morvex"}},
            {"127.0.0.4", {"absent"}},
            {"127.0.0.5", {}},
        };
        const int tcpPort = CliTest::FreePort(QHostAddress("127.0.0.2"));
        const int ftpPort = CliTest::FreePort();
        std::vector<std::unique_ptr<SimProcess>> sims;
        QVERIFY(StartLanSims(sims, instruments, tcpPort, ftpPort));
        QByteArray out, err;
        const int code = RunCli(LanArguments(instruments, tcpPort, ftpPort), out, err);
        // One failed instrument is enough for exit code 1, even though two others were updated.
        QCOMPARE(code, 1);
        QVERIFY(sims[0]->WaitForResult());
        QVERIFY2(sims[0]->Output().contains("RESULT ok files=5/5"), qPrintable(sims[0]->Output()));
        QVERIFY(sims[2]->WaitForResult());
        QVERIFY2(sims[2]->Output().contains("RESULT ok files=5/5"), qPrintable(sims[2]->Output()));

        // Plain lines, each with its instrument, then the table.
        QVERIFY(!out.contains('\x1b') && !out.contains('\r'));
        QVERIFY2(out.contains("[127.0.0.2] Connected (lan) to 127.0.0.2:"), out.constData());
        QVERIFY(out.contains("[127.0.0.5] Connected (lan) to 127.0.0.5:"));
        const QStringList lines = QString::fromUtf8(out).split('\n');
        // The space after the address selects the table row: progress lines begin with "[", and a
        // longer address would not match either. simplified() reduces the column padding to single
        // spaces, so the checks do not depend on column widths. A missing row gives an empty
        // string, which fails the startsWith checks.
        const auto row = [&lines](const QString &address) {
            for (const QString &line : lines)
                if (line.startsWith(address + ' '))
                    return line.simplified();
            return QString();
        };
        QVERIFY2(lines.filter(QRegularExpression("^INSTRUMENT +MODEL +IMAGE +RESULT +DURATION +WHY$")).size() == 1,
                 out.constData());
        QVERIFY2(row("127.0.0.2").startsWith("127.0.0.2 Tavrin app_H3.bin ok 00:"), qPrintable(row("127.0.0.2")));
        QVERIFY2(row("127.0.0.5").startsWith("127.0.0.5 Tavrin app_H3.bin ok 00:"), qPrintable(row("127.0.0.5")));
        // The Morvex did say what it is, so its model is known, but no image was chosen and that
        // column holds a dash. The unreachable instrument below has a dash in both. Of the
        // duration only the leading "00:" is compared, since the rest varies from run to run.
        QVERIFY2(row("127.0.0.3").startsWith("127.0.0.3 Morvex - incompatible 00:"), qPrintable(row("127.0.0.3")));
        QVERIFY(row("127.0.0.3").contains("Incompatible package"));
        QVERIFY2(row("127.0.0.4").startsWith("127.0.0.4 - - unreachable 00:"), qPrintable(row("127.0.0.4")));
        QVERIFY2(err.contains("tavrin-update: 2 of 4 instruments not updated: 127.0.0.3, 127.0.0.4"), err.constData());
    }

    // Four at once: one is updated, one refuses the package, one stalls and
    // never comes back (it fails once --retry-wait has passed), one stalls and
    // starts again from its first file on a new login (it is updated). The run
    // ends, and the summary names the two failures with their reasons.
    void lanStallsEndTheRun()
    {
        // The same words must appear in the summary row and in the instrument's transcript.
        const QString stallText = QStringLiteral("Connection timed out, aborting transfer");
        const QList<Instrument> instruments = {
            {"127.0.0.2", {"--hwid", "5"}},
            {"127.0.0.3", {"--model", "Morvex"}},
            {"127.0.0.4", {"--fault", "stall", "--fault-at", "2", "--stall-seconds", "3600"}},
            // Fetches once the program's monitor watches (its reboot wait is
            // 6 s), and is back well after the stall (8 s) and well within the retry wait.
            {"127.0.0.5", {"--hwid", "1", "--key-delay", "7000", "--fault", "stall-restart", "--fault-at", "3",
                           "--stall-seconds", "15"}},
        };
        const int tcpPort = CliTest::FreePort(QHostAddress("127.0.0.2"));
        const int ftpPort = CliTest::FreePort();
        std::vector<std::unique_ptr<SimProcess>> sims;
        QVERIFY(StartLanSims(sims, instruments, tcpPort, ftpPort));
        QByteArray out, err;
        // Without the bound the stalled instrument would keep the run for ever.
        const int code = RunCli(LanArguments(instruments, tcpPort, ftpPort) << "--json" << "--retry-wait" << "10",
                                out, err);
        QCOMPARE(code, 1);
        // The simulators compare every file with the package, byte for byte.
        for (const size_t updated : {size_t(0), size_t(3)}) {
            QVERIFY(sims[updated]->WaitForResult());
            QVERIFY2(sims[updated]->Output().contains("RESULT ok files=5/5"), qPrintable(sims[updated]->Output()));
        }

        const QList<QJsonObject> events = Events(out);
        QVERIFY2(!events.isEmpty(), out.constData());
        const QJsonObject result = events.last();
        QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
        QCOMPARE(result.value("exit_code").toInt(), 1);
        QVERIFY2(result.value("error").toString().contains("2 of 4 instruments not updated: 127.0.0.3, 127.0.0.4"),
                 qPrintable(result.value("error").toString()));
        const QJsonArray rows = result.value("instruments").toArray();
        QCOMPARE(rows.size(), 4);
        // Parallel to instruments. A refused package and a transfer that broke off are different
        // outcomes, although both count as not updated.
        const QStringList outcomes = {"ok", "incompatible", "failed", "ok"};
        for (int i = 0; i < instruments.size(); ++i) {
            const QJsonObject row = rows[i].toObject();
            QCOMPARE(row.value("instrument").toString(), instruments[i].address);
            QCOMPARE(row.value("outcome").toString(), outcomes[i]);
            // The instrument's own closing event and its row in the result have to agree, and the
            // event may come only once, even for an instrument that needed a second attempt.
            const QList<QJsonObject> ends = Of(events, instruments[i].address, "instrument_result");
            QCOMPARE(ends.size(), 1);
            QCOMPARE(ends.first().value("outcome").toString(), outcomes[i]);
        }
        QVERIFY(rows[1].toObject().value("error").toString().startsWith("Incompatible package"));
        QCOMPARE(rows[2].toObject().value("error").toString(), stallText);
        // isNull is true only for a JSON null. A missing key would be undefined and fail, so a
        // successful row must have the error field and leave it null.
        QVERIFY(rows[0].toObject().value("error").isNull() && rows[3].toObject().value("error").isNull());

        // The one that never came back: stalled, waited for, given up; its
        // transcript ends failed.
        QCOMPARE(Of(events, "127.0.0.4", "stall").size(), 1);
        // A new attempt was made ready once and nobody logged in within the 10 seconds of
        // --retry-wait, so there is no second one.
        QCOMPARE(Of(events, "127.0.0.4", "fresh_attempt").size(), 1);
        const QString transcript = CliTest::Slurp(Of(events, "127.0.0.4", "instrument_result").first().value("transcript").toString());
        QVERIFY2(transcript.contains("RESULT  transfer failed"), qPrintable(transcript));
        QVERIFY(transcript.contains(stallText));

        // The one that started again: after its fresh attempt every file arrives once more.
        const QList<QJsonObject> own = Of(events, "127.0.0.5", QString());
        // Ends up as the position of the last fresh_attempt, or stays -1 when there is none. Files
        // reported before that position belong to the broken attempt and are not counted below.
        qsizetype restart = -1;
        for (qsizetype i = 0; i < own.size(); ++i)
            if (own[i].value("event") == "fresh_attempt")
                restart = i;
        QVERIFY2(restart >= 0, out.constData());
        QCOMPARE(Of(events, "127.0.0.5", "stall").size(), 1);
        QStringList done;
        bool inProgressAgain = false;
        for (qsizetype i = restart + 1; i < own.size(); ++i) {
            if (own[i].value("event") == "file_done")
                done << own[i].value("file").toString().toLower();
            // Once true it stays true. The user has to see the update running again, and not only
            // the message about the wait.
            inProgressAgain = inProgressAgain || own[i].value("text") == "Update in progress...";
        }
        done.sort();
        QCOMPARE(done, (QStringList{"app_sw.bin", "fpga/digi_zf.hex", "fpga/frac_n.hex", "gui.znc", "newvers"}));
        QVERIFY(inProgressAgain);

        // No instrument's progress mixes with another's.
        CheckOwnProgress(events, "127.0.0.2", "app_H3.bin");
        // For this instrument the check spans both attempts. If the bytes of the first were
        // carried over into the second, total_bytes could grow beyond total_size.
        CheckOwnProgress(events, "127.0.0.5", "app_sw.bin");
        // The package was refused before any transfer, so even a single progress event here would
        // belong to another instrument.
        QVERIFY(Of(events, "127.0.0.3", "progress").isEmpty());
    }

    // --retry-wait takes whole seconds within a day.
    void retryWaitRefused_data()
    {
        // 86400 seconds are one day, so 86401 is the first value above the range.
        QTest::addColumn<QString>("value");
        QTest::newRow("negative") << "-5";
        QTest::newRow("not a number") << "soon";
        QTest::newRow("fraction") << "1.5";
        QTest::newRow("absurd") << "86401";
        QTest::newRow("empty") << "";
    }

    void retryWaitRefused()
    {
        QFETCH(QString, value);
        QByteArray out, err;
        // The value is joined with "=", so that -5 is not read as an option and an empty value
        // still arrives. For the empty one the expected message has two spaces in a row, after
        // "--retry-wait" and before "is not".
        QCOMPARE(RunCli({"lan", "--host", "127.0.0.2", "--host", "127.0.0.3", "--retry-wait=" + value}, out, err), 2);
        QVERIFY2(err.contains("--retry-wait " + value.toUtf8() + " is not a number of seconds from 0 to 86400"),
                 err.constData());
        QCOMPARE(out, QByteArray());
    }

    // With --max-parallel 1 the second instrument waits for the first.
    void lanQueue()
    {
        const QList<Instrument> instruments = {{"127.0.0.2", {}}, {"127.0.0.3", {}}};
        const int tcpPort = CliTest::FreePort(QHostAddress("127.0.0.2"));
        const int ftpPort = CliTest::FreePort();
        std::vector<std::unique_ptr<SimProcess>> sims;
        QVERIFY(StartLanSims(sims, instruments, tcpPort, ftpPort));
        QByteArray out, err;
        QCOMPARE(RunCli(LanArguments(instruments, tcpPort, ftpPort) << "--json" << "--max-parallel" << "1", out, err), 0);
        const QList<QJsonObject> events = Events(out);
        // Positions in the event stream stand for time. The "< 0" guards keep the first match: the
        // end of the first instrument's update and the earliest event of any type from the second.
        qsizetype firstEnd = -1, secondStart = -1;
        for (qsizetype i = 0; i < events.size(); ++i) {
            if (firstEnd < 0 && events[i].value("instrument") == "127.0.0.2" && events[i].value("event") == "instrument_result")
                firstEnd = i;
            if (secondStart < 0 && events[i].value("instrument") == "127.0.0.3")
                secondStart = i;
        }
        // Both must have been found before they are compared, since with firstEnd still at -1 any
        // secondStart would look later.
        QVERIFY(firstEnd >= 0 && secondStart >= 0);
        QVERIFY2(secondStart > firstEnd, out.constData());
    }

    // SIGINT in the middle stops every instrument: 130, each transcript ends
    // interrupted, and the file server's port is free at once. One still
    // waiting its turn was never contacted: no exit code, "not started".
    void interruptStopsAll()
    {
        // The three stalls last 120 seconds and keep their updates unfinished until the signal
        // comes. With --max-parallel 3 the fourth has to wait its turn. It needs no simulator: had
        // the program tried it, the outcome would be unreachable and not "not started".
        const QList<Instrument> instruments = {
            {"127.0.0.2", {"--fault", "stall", "--fault-at", "3", "--stall-seconds", "120"}},
            {"127.0.0.3", {"--fault", "stall", "--fault-at", "2", "--stall-seconds", "120"}},
            {"127.0.0.4", {"--fault", "stall", "--fault-at", "3", "--stall-seconds", "120"}},
            {"127.0.0.5", {"absent"}},
        };
        const int tcpPort = CliTest::FreePort(QHostAddress("127.0.0.2"));
        const int ftpPort = CliTest::FreePort();
        std::vector<std::unique_ptr<SimProcess>> sims;
        QVERIFY(StartLanSims(sims, instruments, tcpPort, ftpPort));
        QProcess cli;
        StartCli(cli, LanArguments(instruments, tcpPort, ftpPort) << "--json" << "--max-parallel" << "3");
        // Each read hands over only what is new, so the polls collect it here and look at
        // everything so far. The read after the exit adds the rest, including the result event.
        QByteArray out;
        // Every instrument has fetched a file.
        QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput(), Of(Events(out), "127.0.0.2", "file_done").size() > 0
                                  && Of(Events(out), "127.0.0.3", "file_done").size() > 0
                                  && Of(Events(out), "127.0.0.4", "file_done").size() > 0),
                                 120000);
        ::kill(pid_t(cli.processId()), SIGINT);
        // The limit of 30 seconds is well below the stall of 120, so the program cannot get
        // through by simply waiting for the stalls to end.
        QVERIFY(cli.waitForFinished(30000));
        out += cli.readAllStandardOutput();
        // A normal exit shows that the program handled the signal and was not killed by it. 130
        // follows the shell convention of 128 plus the signal number, and SIGINT is 2.
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 130);
        const QList<QJsonObject> events = Events(out);
        QCOMPARE(events.last().value("event").toString(), QStringLiteral("result"));
        QCOMPARE(events.last().value("outcome").toString(), QStringLiteral("interrupted"));
        // Only the first three were running, so only they have an exit code and a stopped
        // transcript.
        for (const Instrument &instrument : instruments.first(3)) {
            const QList<QJsonObject> ends = Of(events, instrument.address, "instrument_result");
            QCOMPARE(ends.size(), 1);
            QCOMPARE(ends.first().value("exit_code").toInt(), 130);
            QVERIFY(CliTest::Slurp(ends.first().value("transcript").toString()).contains("RESULT  stopped"));
        }
        const QList<QJsonObject> waiting = Of(events, "127.0.0.5", "instrument_result");
        QCOMPARE(waiting.size(), 1);
        // Asked with isNull because toInt turns null into 0, which would read as success.
        QVERIFY(waiting.first().value("exit_code").isNull());
        QCOMPARE(waiting.first().value("outcome").toString(), QStringLiteral("not started"));
        const QJsonObject row = events.last().value("instruments").toArray().at(3).toObject();
        QCOMPARE(row.value("instrument").toString(), QStringLiteral("127.0.0.5"));
        QVERIFY(row.value("exit_code").isNull());
        QCOMPARE(row.value("outcome").toString(), QStringLiteral("not started"));
        QCOMPARE(row.value("error").toString(), QStringLiteral("interrupted"));
        // Listening succeeds only when nobody listens on that port any longer. AnyIPv4 covers all
        // addresses, whichever one the file server had used.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::AnyIPv4, quint16(ftpPort)));
    }

    // Two serial instruments on two pseudo-terminals at once.
    void serialTwoLines()
    {
        SimProcess first, second;
        QVERIFY(first.Start({"--package", m_package.path(), "--key-delay", "600", "--quiet"}));
        // The first keeps the simulator's default hardware and gets app_H3.bin; id 1 makes the
        // second take app_sw.bin. Different images show that the two lines are not mixed up.
        QVERIFY(second.Start({"--package", m_package.path(), "--key-delay", "600", "--quiet", "--hwid", "1"}));
        QByteArray out, err;
        const int code = RunCli({"serial", "--port", first.Pty(), "--port", second.Pty(), "--yes", "--json"}, out, err);
        QVERIFY(first.WaitForResult());
        QVERIFY(second.WaitForResult());
        QVERIFY2(first.Output().contains("RESULT ok files=5/5"), qPrintable(first.Output()));
        QVERIFY2(second.Output().contains("RESULT ok files=5/5"), qPrintable(second.Output()));
        QCOMPARE(code, 0);
        const QList<QJsonObject> events = Events(out);
        // On the serial road the path of the pseudo-terminal is the instrument's name in the
        // events.
        QCOMPARE(Of(events, first.Pty(), "image_chosen").first().value("image").toString(), QStringLiteral("app_H3.bin"));
        QCOMPARE(Of(events, second.Pty(), "image_chosen").first().value("image").toString(), QStringLiteral("app_sw.bin"));
        // --yes answers the question for the user, but it is still reported, once for the
        // instrument.
        QCOMPARE(Of(events, first.Pty(), "question").size(), 1);
        const QJsonArray rows = events.last().value("instruments").toArray();
        QCOMPARE(rows.size(), 2);
        for (const QJsonValue &row : rows)
            QCOMPARE(row.toObject().value("outcome").toString(), QStringLiteral("ok"));
    }

    // Two names for one line: refused before anything is sent on it.
    void serialSameLineTwice()
    {
        const QString link = m_state.filePath(QStringLiteral("line-link"));
        const QString log = m_state.filePath(QStringLiteral("sim-same.log"));
        // The simulator inherits this variable when it starts. It is removed again before the
        // result of the start is checked, because a failed QVERIFY would return at once and leave
        // it set for later processes.
        qputenv("TAVRIN_SIM_LOG", log.toLocal8Bit());
        SimProcess sim;
        const bool started = sim.Start({"--package", m_package.path(), "--pty-link", link});
        qunsetenv("TAVRIN_SIM_LOG");
        QVERIFY(started);
        QByteArray out, err;
        // Here the two names differ as text and only lead to the same device, so the program has
        // to resolve the link. The second call repeats the same text and gets a different message.
        QCOMPARE(RunCli({"serial", "--port", sim.Pty(), "--port", link, "--yes"}, out, err), 2);
        QVERIFY2(err.contains("are the same serial port"), err.constData());
        QCOMPARE(RunCli({"serial", "--port", link, "--port", link, "--yes"}, out, err), 2);
        QVERIFY2(err.contains("is listed twice"), err.constData());
        // The simulator is ended before its log is read, so that nothing can be added afterwards.
        // Without "IDN" in it, not even the identification query went out on the line.
        sim.Terminate();
        QVERIFY(!CliTest::Slurp(log).contains("IDN"));
    }
};

// The test object lives until all slots have run, in the order in which they are declared; its
// temporary folders, with packages, database and log, are removed when it is destroyed.
QTEST_GUILESS_MAIN(TestCliFleet)
#include "tst_clifleet.moc"
