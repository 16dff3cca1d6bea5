// identify against simulated instruments and history over a recorded
// database, through the real tavrin-update.
#include "tests/cli/CliRun.h"
#include "tests/e2e/SimProcess.h"
#include "records/UpdateHistory.h"

#include <QTemporaryDir>
#include <QtTest>

// Runs the command line as a child process and judges it by exit code, standard output and
// standard error, so argument checks, exit codes and output formats are covered together. The
// identify tests point it at simulator processes on loopback addresses, while the history test
// writes records through UpdateHistory in this process and has the child read the same database
// file. Bad input is table driven: a _data method fills the rows that its namesake fetches. One
// temporary directory serves the whole class, as the child's state and as the home of the history
// database.
class TestIdentifyHistory : public QObject
{
    Q_OBJECT

    QTemporaryDir m_state;

    // The result is compared with the expected exit code. The buffers hold the latest run alone:
    // identifyThreeInstruments passes the same pair twice and counts three lines in the second
    // output.
    int Run(const QStringList &arguments, QByteArray &out, QByteArray &err)
    {
        QProcess cli;
        CliTest::StartCli(cli, arguments, m_state.path());
        return CliTest::RunToEnd(cli, 60000, out, err);
    }

private slots:
    // A Tavrin, a Morvex and a silent instrument on one command port at three addresses.
    void identifyThreeInstruments()
    {
        // A run takes a single --command-port for all its hosts, so the simulators must share the
        // port and differ by loopback address.
        const int port = CliTest::FreePort();
        SimProcess tavrin, morvex, silent;
        QVERIFY(tavrin.StartTcp({"--serial", "T-1", "--firmware", "V1.50"}, QStringLiteral("127.0.0.1:%1").arg(port)));
        QVERIFY(morvex.StartTcp({"--model", "Morvex", "--serial", "M-2", "--firmware", "1.40", "--hwid", "3"},
                                QStringLiteral("127.0.0.2:%1").arg(port)));
        QVERIFY(silent.StartTcp({"--fault", "silent"}, QStringLiteral("127.0.0.3:%1").arg(port)));
        QTemporaryDir release;
        QVERIFY(SimProcess::MakeSample(release.path(), 100));

        QByteArray out, err;
        const int code = Run({"identify", "--host", "127.0.0.1", "--host", "127.0.0.2", "--host", "127.0.0.3",
                              "--command-port", QString::number(port), "--release", release.path(), "--json"},
                             out, err);
        // One silent host out of three is enough for 3, even though the other two rows are
        // complete; without that host the run below gives 0.
        QCOMPARE(code, 3);
        const QList<QJsonObject> rows = CliTest::JsonEvents(out);
        // The silent host still gets a row. This check must precede the indexing, since a failed
        // QCOMPARE leaves the test before a short list is read out of range.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0][QStringLiteral("event")].toString(), QStringLiteral("identify"));
        QCOMPARE(rows[0][QStringLiteral("model")].toString(), QStringLiteral("Tavrin"));
        QCOMPARE(rows[0][QStringLiteral("serial")].toString(), QStringLiteral("T-1"));
        QCOMPARE(rows[0][QStringLiteral("current")].toString(), QStringLiteral("yes"));
        // No --hwid was passed for this instrument, so 5 is what the simulator reports unasked.
        QCOMPARE(rows[0][QStringLiteral("hardware_id")].toString(), QStringLiteral("5"));
        QVERIFY(!rows[0][QStringLiteral("image")].toString().isEmpty());
        QCOMPARE(rows[1][QStringLiteral("model")].toString(), QStringLiteral("Morvex"));
        QCOMPARE(rows[1][QStringLiteral("current")].toString(), QStringLiteral("no"));
        QVERIFY(rows[1][QStringLiteral("image")].toString() != rows[0][QStringLiteral("image")].toString());
        // isNull() is true for an explicit JSON null but false for a missing key, so the row has
        // to carry "serial" even without an answer.
        QVERIFY(rows[2][QStringLiteral("serial")].isNull());
        QVERIFY(!rows[2][QStringLiteral("error")].toString().isEmpty());

        // Only the two questions reached the instruments: they still wait for an update.
        QVERIFY(!tavrin.HasFinished());

        // Both answered: exit 0; off a terminal, plain lines with a header.
        QCOMPARE(Run({"identify", "--host", "127.0.0.1", "--host", "127.0.0.2", "--command-port", QString::number(port)},
                     out, err),
                 0);
        const QList<QByteArray> lines = out.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith("instrument\tmaker\tmodel\tserial\tfirmware"));
        QVERIFY2(lines[2].contains("\tMorvex\tM-2\t1.40\t3"), out.constData());
    }

    void identifyRefusesBadInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no instrument") << QStringList{"identify"};
        QTest::newRow("not an address") << QStringList{"identify", "--host", "instrument.local"};
        QTest::newRow("json and csv") << QStringList{"identify", "--host", "127.0.0.1", "--json", "--csv"};
        QTest::newRow("bad port") << QStringList{"identify", "--host", "127.0.0.1", "--command-port", "0"};
    }

    void identifyRefusesBadInput()
    {
        QFETCH(QStringList, arguments);
        QByteArray out, err;
        QCOMPARE(Run(arguments, out, err), 2);
        QVERIFY(err.startsWith("tavrin-update: "));
        // A refusal leaves standard output empty, so a reader expecting JSON or CSV gets no stray
        // text.
        QVERIFY(out.isEmpty());
    }

    void history()
    {
        const QString db = m_state.filePath(QStringLiteral("h.sqlite"));
        UpdateHistory store(HistoryLocation::FromText(db));
        // Stored oldest first, the reverse of the order expected back, so plain insertion order
        // would fail. A1 appears twice to give the serial filter two matches around a foreign row.
        const struct { const char *serial; const char *model; const char *at; const char *outcome; } rows[] = {
            {"A1", "Tavrin", "2024-01-10T10:00:00Z", "updated"}, {"B2", "Morvex", "2024-02-10T10:00:00Z", "verified"},
            {"A1", "Tavrin", "2024-03-10T10:00:00Z", "failed"}};
        for (const auto &row : rows) {
            HistoryStart start;
            start.startedAt = QDateTime::fromString(QLatin1String(row.at), Qt::ISODate);
            start.serial = QLatin1String(row.serial);
            start.model = QLatin1String(row.model);
            start.face = QStringLiteral("cli");
            const std::optional<HistoryKey> key = store.Begin(start);
            QVERIFY(key);
            HistoryEnd end;
            end.outcome = QLatin1String(row.outcome);
            // The leading equals sign, the comma and the double quotes each need their own
            // treatment in the CSV checked below: an apostrophe in front, quotes around the field,
            // and inner quotes doubled.
            end.error = QStringLiteral("=1+1, \"quoted\"");
            QVERIFY(store.Finish(*key, end));
        }
        QByteArray out, err;
        QCOMPARE(Run({"history", "--history-db", db, "--serial", "A1", "--json"}, out, err), 0);
        const QList<QJsonObject> found = CliTest::JsonEvents(out);
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0][QStringLiteral("outcome")].toString(), QStringLiteral("failed")); // newest first
        QCOMPARE(found[1][QStringLiteral("outcome")].toString(), QStringLiteral("updated"));
        QCOMPARE(found[0][QStringLiteral("started_at")].toString(), QStringLiteral("2024-03-10T10:00:00.000Z"));

        QCOMPARE(Run({"history", "--history-db", db, "--since", "2024-02-01T00:00:00Z", "--csv"}, out, err), 0);
        const QList<QByteArray> lines = out.split('\n');
        QVERIFY(lines[0].startsWith("id,started_at,ended_at,outcome,serial,model"));
        // The January row falls before --since, leaving February and March. Counting CR LF also
        // proves the line ending, which splitting on LF would not.
        QCOMPARE(out.count("\r\n"), 3); // header and two rows
        QVERIFY2(out.contains(",\"'=1+1, \"\"quoted\"\"\""), out.constData()); // no formula for a spreadsheet

        // The environment names the database when the option does not.
        QProcess cli;
        // setProcessEnvironment replaces the child's whole environment, so the variable is added
        // to a copy of the current one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVRIN_HISTORY_DB"), db);
        cli.setProcessEnvironment(environment);
        cli.start(QStringLiteral(TAVRIN_CLI_BINARY), {"history", "--model", "Morvex"});
        QCOMPARE(CliTest::RunToEnd(cli, 60000, out, err), 0);
        QCOMPARE(out.trimmed().split('\n').size(), 2);
        QVERIFY(out.contains("\tverified\tB2\tMorvex\t"));
    }

    void historyErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::newRow("bad date") << QStringList{"history", "--since", "yesterday"} << 2;
        QTest::newRow("relative database") << QStringList{"history", "--history-db", "h.sqlite"} << 2;
        QTest::newRow("json and csv") << QStringList{"history", "--json", "--csv"} << 2;
        // An absolute path passes the argument check that stops the relative one with 2, then
        // fails on opening, hence 1. Nothing can be created under /proc, even by root.
        QTest::newRow("unreadable database") << QStringList{"history", "--history-db", "/proc/self/none/h.sqlite"} << 1;
    }

    void historyErrors()
    {
        QFETCH(QStringList, arguments);
        QByteArray out, err;
        // QTEST compares with the "code" column of the current row, which is why that column has
        // no QFETCH.
        QTEST(Run(arguments, out, err), "code");
        QVERIFY(err.startsWith("tavrin-update: "));
    }
};

QTEST_GUILESS_MAIN(TestIdentifyHistory)
#include "tst_identifyhistory.moc"
