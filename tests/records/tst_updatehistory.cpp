/*
 * Tests the update history on real SQLite files: how a location text is read, what Begin, Finish
 * and Query store and return, and how each of them fails. A typical test passes a record from
 * Start to Begin, closes the row through the returned key with a record from End, and compares
 * what Query gives back. Cases that need another process, another user or a sudden kill run the
 * HISTORY_WRITER program and judge it by its exit code, its output or the rows it leaves. The
 * tests meet in m_dir, a temporary folder that init replaces before each one, so row ids start at
 * 1 again each time.
 */
#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "instrument/InstrumentIdentity.h"
#include "records/UpdateHistory.h"

namespace {

// Gives a start record with fixed values, so that a test names just what it varies. The default
// time is worked out at each call, not once, so rows begun one after the other carry their own
// times.
HistoryStart Start(const QString &serial, const QString &model = QStringLiteral("Tavrin"),
                   const QDateTime &at = QDateTime::currentDateTimeUtc())
{
    HistoryStart start;
    start.startedAt = at;
    start.face = QStringLiteral("dialog");
    start.road = QStringLiteral("serial");
    start.target = QStringLiteral("/dev/ttyUSB0");
    start.maker = QStringLiteral("Tavrin Instruments");
    start.model = model;
    start.serial = serial;
    start.firmwareBefore = QStringLiteral("1.40");
    start.releaseVersion = QStringLiteral("1.50");
    start.releaseFolder = QStringLiteral("/srv/releases/1.50");
    start.image = QStringLiteral("app_sw.bin");
    // The newline parts two files and must come back as a newline, whereas one inside the model is
    // stored as \x0a. beginThenFinish and hostileIdentityIsStoredEscapedAndBound hold the two
    // sides of this.
    start.fileDigests = QStringLiteral("gui.znc 00ff\napp_sw.bin 11ee");
    start.transcript = QStringLiteral("/tmp/t.txt");
    return start;
}

// Sets no end time, yet beginThenFinish demands a valid one after Finish, so a caller need not
// supply it.
HistoryEnd End(const QString &outcome)
{
    HistoryEnd end;
    end.outcome = outcome;
    end.firmwareAfter = QStringLiteral("1.50");
    return end;
}

// Short limits, so that a locked or unreachable database gives up quickly: two attempts that wait
// 200 ms each, and 2 s for a connection. localPath is where a row goes when a PostgreSQL server
// cannot be reached. For a locked SQLite file it must not be used, which
// lockedDatabaseFailsWithinTheBound checks by setting it and still expecting Begin to fail.
UpdateHistory::Options FastOptions(const QString &localPath)
{
    UpdateHistory::Options options;
    options.limits.busyTimeoutMs = 200;
    options.limits.attempts = 2;
    options.limits.connectTimeoutSeconds = 2;
    options.local = HistoryLocation::FromText(localPath);
    return options;
}

// Root passes every permission check: the writer then runs as nobody so that
// a read-only file or folder is read-only to it.
QStringList Unprivileged(QStringList command)
{
    // setpriv replaces itself with the command, so the exit code and output that RunWriter
    // collects are the writer's own. The supplementary groups go too, since one of them could
    // still grant access. An ordinary user needs no prefix and gets the command back as it was.
    if (::geteuid() == 0)
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups")}
            + command;
    return command;
}

// An exit code of -1 stands for a writer that crashed or did not finish in time, so neither can
// pass for the exit code 1 with which the writer reports a failure.
struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the writer to its end and then reads both streams. QProcess keeps collecting output while
// it waits, so a writer that says a lot does not block on a full pipe.
Outcome RunWriter(const QStringList &arguments, bool unprivileged = false)
{
    // The build has to define HISTORY_WRITER as a string literal, because QStringLiteral takes
    // nothing else.
    QStringList command = QStringList{QStringLiteral(HISTORY_WRITER)} + arguments;
    if (unprivileged)
        command = Unprivileged(command);
    QProcess process;
    process.start(command.first(), command.mid(1));
    Outcome outcome;
    if (!process.waitForFinished(60000)) {
        // The second wait lets the killed child be reaped before the QProcess is destroyed, which
        // would otherwise happen while it still runs.
        process.kill();
        process.waitForFinished();
        outcome.err = QStringLiteral("timed out");
        return outcome;
    }
    // exitCode() means nothing after a crash, so an end by signal is turned into -1.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

} // namespace

// QTest runs each private slot as a test, except init and those ending in _data, which supply the
// rows for the slot they are named after. init also runs before each data row, so the rows of a
// table do not see each other's files.
class TestUpdateHistory : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Names a file in the test's folder without creating it. Calls without a name agree on one
    // database, which is how the history, a probing connection and a writer process meet on the
    // same file.
    QString Path(const QString &name = QStringLiteral("history.sqlite")) const { return m_dir->filePath(name); }

private slots:
    void init()
    {
        // Replacing the pointer destroys the previous folder, and QTemporaryDir deletes its
        // content with it.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // QTemporaryDir creates its folder with mode 0700, which would stop the unprivileged
        // writer at the folder, before it reached the damage under test.
        QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0777) == 0); // the unprivileged writer's too
    }

    // The kind travels as an int, so the enum needs no metatype of its own. A port of -1 means
    // that the text names none. In the invalid rows the other columns are fillers, because
    // location() returns before it looks at them.
    void location_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("path");
        const int sqlite = int(HistoryLocation::Kind::Sqlite);
        const int pg = int(HistoryLocation::Kind::Postgres);
        const int invalid = int(HistoryLocation::Kind::Invalid);
        QTest::newRow("host") << "postgresql://bench@db.factory/history" << pg << "db.factory" << -1 << "bench"
                              << "history" << "";
        QTest::newRow("host and port") << "postgresql://bench@10.0.0.5:5433/history" << pg << "10.0.0.5" << 5433
                                       << "bench" << "history" << "";
        // The slashes of a socket folder have to be percent-encoded to stand in the place of the
        // host: %2Frun%2Fpg decodes to /run/pg.
        QTest::newRow("socket folder encoded") << "postgresql://bench@%2Frun%2Fpg/history" << pg << "/run/pg" << -1
                                               << "bench" << "history" << "";
        // With nothing between the @ and the slash, host and port are taken from the query and
        // decoded as well, so /tmp/s%20x becomes "/tmp/s x". This row also covers the shorter
        // postgres scheme.
        QTest::newRow("socket folder in query") << "postgres://bench@/history?host=/tmp/s%20x&port=6000" << pg
                                                << "/tmp/s x" << 6000 << "bench" << "history" << "";
        // The user must come out as bench, without the password; location() then checks that
        // Describe does not show it.
        QTest::newRow("password kept apart") << "postgresql://bench:secret@h/db" << pg << "h" << -1 << "bench" << "db"
                                             << "";
        QTest::newRow("absolute path") << "/var/lib/h.sqlite" << sqlite << "" << -1 << "" << "" << "/var/lib/h.sqlite";
        QTest::newRow("sqlite URL") << "sqlite:///var/lib/h.sqlite" << sqlite << "" << -1 << "" << ""
                                    << "/var/lib/h.sqlite";
        // A relative path is refused, not resolved against the working directory, which would make
        // the file depend on where the program was started.
        QTest::newRow("relative path") << "h.sqlite" << invalid << "" << -1 << "" << "" << "";
        QTest::newRow("no database") << "postgresql://bench@host/" << invalid << "" << -1 << "" << "" << "";
        // A port has 16 bits and ends at 65535, so 99999 is out of range.
        QTest::newRow("bad port") << "postgresql://bench@host:99999/db" << invalid << "" << -1 << "" << "" << "";
        // The query may carry host and port, as above; sslcert makes the whole location invalid
        // instead of being dropped in silence.
        QTest::newRow("unknown parameter") << "postgresql://h/db?sslcert=x" << invalid << "" << -1 << "" << "" << "";
    }

    void location()
    {
        QFETCH(QString, text);
        const HistoryLocation location = HistoryLocation::FromText(text);
        QTEST(int(location.kind), "kind");
        // An invalid location has to say why, since its error text is what invalidLocationFails
        // later finds in LastError.
        if (!location.IsValid()) {
            QVERIFY(!location.error.isEmpty());
            return;
        }
        QTEST(location.host, "host");
        QTEST(location.port, "port");
        QTEST(location.user, "user");
        QTEST(location.database, "database");
        QTEST(location.path, "path");
        QVERIFY(!location.Describe().contains(QStringLiteral("secret")));
    }

    // A relative XDG_STATE_HOME counts as if it were unset, as the XDG rules ask, so "relative"
    // leads to the folder under the home folder and not to one under the working directory.
    void defaultLocationFollowsXdg()
    {
        qputenv("XDG_STATE_HOME", "/x/state");
        QCOMPARE(HistoryLocation::DefaultPath(), QStringLiteral("/x/state/tavrin-update/history.sqlite"));
        qputenv("XDG_STATE_HOME", "relative");
        QCOMPARE(HistoryLocation::DefaultPath(), QDir::homePath() + QStringLiteral("/.local/state/tavrin-update/history.sqlite"));
        qunsetenv("XDG_STATE_HOME");
    }

    // Follows one row through both its states. After Begin it can already be queried, with the
    // outcome "unfinished" and no end time; Finish then completes that same row, found by its key,
    // and adds no second one.
    void beginThenFinish()
    {
        UpdateHistory history(HistoryLocation::FromText(Path()));
        // The 250 ms have to survive storage: a column holding whole seconds would fail the
        // comparison of startedAt below.
        const QDateTime at = QDateTime::fromString(QStringLiteral("2024-05-01T08:00:00.250Z"), Qt::ISODateWithMs);
        const std::optional<HistoryKey> key = history.Begin(Start(QStringLiteral("100042"), QStringLiteral("Tavrin"), at));
        QVERIFY2(key, qPrintable(history.LastError()));
        QVERIFY(!key->local);
        QVERIFY(history.LastError().isEmpty());

        // An empty filter selects all rows. The optional is empty when the query itself failed, so
        // a failure is not confused with a result of no rows.
        std::optional<QList<HistoryRow>> rows = history.Query({});
        QVERIFY(rows);
        QCOMPARE(rows->size(), 1);
        QCOMPARE(rows->at(0).end.outcome, QStringLiteral("unfinished"));
        QVERIFY(!rows->at(0).end.endedAt.isValid());
        QCOMPARE(rows->at(0).start.startedAt, at);

        QVERIFY2(history.Finish(*key, End(QStringLiteral("verified"))), qPrintable(history.LastError()));
        rows = history.Query({});
        QVERIFY(rows);
        const HistoryRow &row = rows->at(0);
        QCOMPARE(row.id, key->id);
        QCOMPARE(row.end.outcome, QStringLiteral("verified"));
        QVERIFY(row.end.endedAt.isValid());
        QCOMPARE(row.end.firmwareAfter, QStringLiteral("1.50"));
        QCOMPARE(row.start.serial, QStringLiteral("100042"));
        QCOMPARE(row.start.face, QStringLiteral("dialog"));
        QCOMPARE(row.start.road, QStringLiteral("serial"));
        QCOMPARE(row.start.image, QStringLiteral("app_sw.bin"));
        QCOMPARE(row.start.fileDigests, QStringLiteral("gui.znc 00ff\napp_sw.bin 11ee"));
        QCOMPARE(row.start.releaseFolder, QStringLiteral("/srv/releases/1.50"));

        // The database is in WAL mode, so readers never hold up a writer.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(Path());
        QVERIFY(db.open());
        {
            // The queries get a block of their own so that they are gone before removeDatabase. Qt
            // warns, and leaves them unusable, if a query or a QSqlDatabase copy still refers to
            // the connection; db is emptied below for the same reason.
            QSqlQuery mode(db);
            // SQLite records WAL mode in the file itself, so this new connection, which never
            // asked for it, reports it too.
            QVERIFY(mode.exec(QStringLiteral("PRAGMA journal_mode")) && mode.next());
            QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
            QSqlQuery version(db);
            QVERIFY(version.exec(QStringLiteral("SELECT version FROM schema_version")) && version.next());
            QCOMPARE(version.value(0).toInt(), HistoryConnection::kSchemaVersion);
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    }

    // Sends an SQL fragment, control characters and an overlong field through Begin, Finish and
    // Query. The serial must come back letter for letter, which shows that it is bound as a value,
    // and control characters must come back as visible \x text.
    void hostileIdentityIsStoredEscapedAndBound()
    {
        UpdateHistory history(HistoryLocation::FromText(Path()));
        const QString injection = QStringLiteral("1'); DROP TABLE updates; --");
        HistoryStart start = Start(injection);
        start.maker = QStringLiteral("\x1b[2J") + QString(500, QLatin1Char('m'));
        start.model = QStringLiteral("Tav\nrin");
        QVERIFY(history.Begin(start));
        HistoryEnd end = End(QStringLiteral("failed"));
        end.error = QStringLiteral("reply \"\x07\"");
        // The first row of a new database has the id 1, so the key can be written out by hand.
        QVERIFY(history.Finish({1, false}, end));

        HistoryFilter filter;
        filter.serial = injection;
        const std::optional<QList<HistoryRow>> rows = history.Query(filter);
        QVERIFY2(rows, qPrintable(history.LastError()));
        QCOMPARE(rows->size(), 1);
        const HistoryRow &row = rows->at(0);
        QCOMPARE(row.start.serial, injection);
        QVERIFY(row.start.maker.startsWith(QStringLiteral("\\x1b[2J")));
        // The maker is cut to kMaxFieldChars first and escaped afterwards: one escape character
        // grows into the four of \x1b, hence 3 more than the limit. The text has 504 characters
        // before the cut, so the limit has to stay at or below that for this check to hold.
        QCOMPARE(row.start.maker.size(), 3 + InstrumentIdentity::kMaxFieldChars);
        QCOMPARE(row.start.model, QStringLiteral("Tav\\x0arin"));
        QCOMPARE(row.end.error, QStringLiteral("reply \"\\x07\""));
        // The filter takes the field as the instrument gave it.
        filter.serial.clear();
        // The raw newline finds the row stored as Tav\x0arin, so the filter text has to go through
        // the same escaping as the stored field.
        filter.model = QStringLiteral("Tav\nrin");
        QCOMPARE(history.Query(filter)->size(), 1);
    }

    // An UPDATE that matches no row is no error to SQL, so Finish has to notice it and name the
    // id. Begin runs first so that the tables exist and the id is the one thing wrong.
    void finishOfAnUnknownRowFails()
    {
        UpdateHistory history(HistoryLocation::FromText(Path()));
        QVERIFY(history.Begin(Start(QStringLiteral("1"))));
        QVERIFY(!history.Finish({4711, false}, End(QStringLiteral("updated"))));
        QVERIFY(history.LastError().contains(QStringLiteral("4711")));
    }

    // The ids are those of the five rows that queryFilters inserts, numbered 1 to 5 as listed
    // there. An empty text or a limit of 0 restricts nothing, and conditions add up: serial B2
    // fits rows 2 and 3, model Morvex fits 3 and 5, both together just 3.
    void queryFilters_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("since");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<qint64>>("ids"); // newest first
        QTest::newRow("all") << "" << "" << "" << 0 << QList<qint64>{5, 4, 3, 2, 1};
        QTest::newRow("serial") << "A1" << "" << "" << 0 << QList<qint64>{4, 1};
        QTest::newRow("model") << "" << "Morvex" << "" << 0 << QList<qint64>{5, 3};
        QTest::newRow("serial and model") << "B2" << "Morvex" << "" << 0 << QList<qint64>{3};
        // Rows 3, 4 and 5 start on the 10th of March, April and May; rows 1 and 2 lie before 1
        // March.
        QTest::newRow("since") << "" << "" << "2024-03-01T00:00:00Z" << 0 << QList<qint64>{5, 4, 3};
        QTest::newRow("since and serial") << "A1" << "" << "2024-03-01T00:00:00Z" << 0 << QList<qint64>{4};
        QTest::newRow("limit") << "" << "" << "" << 2 << QList<qint64>{5, 4};
        QTest::newRow("unknown serial") << "Z9" << "" << "" << 0 << QList<qint64>{};
        // "A" begins the serial of rows 4 and 1 and must still find neither, so the comparison
        // cannot be by prefix or pattern.
        QTest::newRow("serial is exact") << "A" << "" << "" << 0 << QList<qint64>{};
    }

    // Inserts the same rows for each filter, into the empty folder init has made, and compares the
    // ids as a list, because their order is part of what Query promises.
    void queryFilters()
    {
        QFETCH(QString, serial);
        QFETCH(QString, model);
        QFETCH(QString, since);
        QFETCH(int, limit);
        UpdateHistory history(HistoryLocation::FromText(Path()));
        // Written out of time order: the order is by start time, not by row.
        const struct { const char *serial; const char *model; const char *at; } rows[] = {
            {"A1", "Tavrin", "2024-01-10T10:00:00Z"}, {"B2", "Tavrin", "2024-02-10T10:00:00Z"},
            {"B2", "Morvex", "2024-03-10T10:00:00Z"}, {"A1", "Tavrin", "2024-04-10T10:00:00Z"},
            {"C3", "Morvex", "2024-05-10T10:00:00Z"}};
        for (const auto &row : rows)
            QVERIFY(history.Begin(Start(QLatin1String(row.serial), QLatin1String(row.model),
                                        QDateTime::fromString(QLatin1String(row.at), Qt::ISODate))));
        HistoryFilter filter;
        filter.serial = serial;
        filter.model = model;
        // An invalid QDateTime stands for no lower bound.
        filter.since = since.isEmpty() ? QDateTime() : QDateTime::fromString(since, Qt::ISODate);
        filter.limit = limit;
        const std::optional<QList<HistoryRow>> found = history.Query(filter);
        QVERIFY2(found, qPrintable(history.LastError()));
        QList<qint64> ids;
        for (const HistoryRow &row : *found)
            ids << row.id;
        QTEST(ids, "ids");
    }

    // 32 writer processes at once, each with its own rows: none is lost.
    void concurrentWriterProcessesLoseNoRow()
    {
        constexpr int kWriters = 32;
        constexpr int kRows = 10;
        // A QProcess can be neither copied nor moved, so the vector holds pointers.
        std::vector<std::unique_ptr<QProcess>> writers;
        // The writers are all started before the first is waited for. Waiting in this loop would
        // run them one after the other and test no contention.
        for (int i = 0; i < kWriters; ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(QStringLiteral(HISTORY_WRITER),
                           {QStringLiteral("write"), Path(), QStringLiteral("SN%1").arg(i), QString::number(kRows)});
            writers.push_back(std::move(process));
        }
        for (int i = 0; i < kWriters; ++i) {
            QProcess &process = *writers[i];
            QVERIFY(process.waitForFinished(120000));
            QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                     process.readAllStandardError().constData());
        }
        UpdateHistory history(HistoryLocation::FromText(Path()));
        const std::optional<QList<HistoryRow>> rows = history.Query({});
        QVERIFY2(rows, qPrintable(history.LastError()));
        // 32 writers with 10 rows each make 320. The count per serial below then shows that SN0 to
        // SN31 have ten rows each, so a loss in one cannot be hidden by a surplus in another.
        QCOMPARE(rows->size(), kWriters * kRows);
        QHash<QString, int> perSerial;
        for (const HistoryRow &row : *rows) {
            QCOMPARE(row.end.outcome, QStringLiteral("updated"));
            ++perSerial[row.start.serial];
        }
        QCOMPARE(perSerial.size(), kWriters);
        for (int count : std::as_const(perSerial))
            QCOMPARE(count, kRows);
    }

    // Threads of one process share one history object.
    void concurrentThreadsLoseNoRow()
    {
        UpdateHistory history(HistoryLocation::FromText(Path()));
        constexpr int kThreads = 8;
        constexpr int kRows = 5;
        std::atomic<int> failures{0};
        {
            // Each jthread joins when the vector is destroyed, so after this block no thread
            // touches history or failures.
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t) {
                // t is copied because the loop moves on while the thread runs; history and
                // failures are shared on purpose.
                threads.emplace_back([&, t] {
                    for (int i = 0; i < kRows; ++i) {
                        const std::optional<HistoryKey> key = history.Begin(Start(QStringLiteral("T%1").arg(t)));
                        // A QVERIFY here would return from the lambda alone, so failures are
                        // counted and checked once the threads have joined.
                        if (!key || !history.Finish(*key, End(QStringLiteral("updated"))))
                            ++failures;
                    }
                });
            }
        }
        QCOMPARE(failures.load(), 0);
        QCOMPARE(history.Query({})->size(), kThreads * kRows);
    }

    // A process killed between Begin and Finish leaves its row, unfinished.
    void killedUpdateLeavesAnUnfinishedRow()
    {
        QProcess writer;
        writer.start(QStringLiteral(HISTORY_WRITER), {QStringLiteral("hang"), Path(), QStringLiteral("CUT1")});
        QVERIFY(writer.waitForStarted());
        QByteArray said;
        // The word may arrive in pieces, so the output is gathered until it starts with BEGUN. The
        // wait also ends when the writer exits, so an early failure shows in the state check below
        // and does not cost the whole 30 s.
        QTRY_VERIFY_WITH_TIMEOUT((said += writer.readAllStandardOutput()).startsWith("BEGUN")
                                     || writer.state() == QProcess::NotRunning,
                                 30000);
        QCOMPARE(writer.state(), QProcess::Running);
        ::kill(pid_t(writer.processId()), SIGKILL);
        // SIGKILL cannot be caught, so the writer has no chance to finish its row or close the
        // database. Waiting here makes sure that it and its locks are gone before the file is
        // read.
        QVERIFY(writer.waitForFinished());

        UpdateHistory history(HistoryLocation::FromText(Path()));
        HistoryFilter filter;
        filter.serial = QStringLiteral("CUT1");
        const std::optional<QList<HistoryRow>> rows = history.Query(filter);
        QVERIFY2(rows, qPrintable(history.LastError()));
        QCOMPARE(rows->size(), 1);
        QCOMPARE(rows->at(0).end.outcome, QStringLiteral("unfinished"));
        QVERIFY(!rows->at(0).end.endedAt.isValid());
    }

    // A second connection holds the lock while Begin and Finish are tried. Both have to give up
    // with an error, neither waiting for ever nor moving to the local file.
    void lockedDatabaseFailsWithinTheBound()
    {
        UpdateHistory history(HistoryLocation::FromText(Path()), FastOptions(Path(QStringLiteral("local.sqlite"))));
        // Creates the file, its tables and row 1, which Finish tries once under the lock and again
        // after it.
        QVERIFY(history.Begin(Start(QStringLiteral("1"))));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db.setDatabaseName(Path());
        QVERIFY(db.open());
        {
            QSqlQuery hold(db);
            // EXCLUSIVE takes the write lock at once, without waiting for a first change, so the
            // next writer is certain to find the database busy.
            QVERIFY(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            QElapsedTimer clock;
            clock.start();
            QVERIFY(!history.Begin(Start(QStringLiteral("2"))));
            QVERIFY2(history.LastError().contains(QStringLiteral("locked")), qPrintable(history.LastError()));
            // Two tries of 200 ms and a pause: far below a second, even when slow.
            QVERIFY(clock.elapsed() < 5000);
            QVERIFY(!history.Finish({1, false}, End(QStringLiteral("updated"))));
            QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        // Once the lock is gone, writing works again.
        QVERIFY2(history.Finish({1, false}, End(QStringLiteral("updated"))), qPrintable(history.LastError()));
    }

    // damage picks the branch that spoils the place, and reason is a piece of the expected
    // message, compared without regard to case. "not a database", "readonly" and "unable to open"
    // are SQLite's own words, so the reason has to be passed on and not replaced by a general
    // text.
    void brokenDatabasesFailWithTheReason_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("corrupt file") << "corrupt" << "not a database";
        QTest::newRow("read-only file") << "read-only" << "readonly";
        QTest::newRow("unwritable folder") << "unwritable-folder" << "unable to open";
        QTest::newRow("folder is a file") << "folder-is-file" << "cannot create the folder";
        QTest::newRow("FIFO in its place") << "fifo" << "not a regular file";
        QTest::newRow("newer schema") << "newer-schema" << "schema version 99";
    }

    // Spoils the place, tries it in a writer process, and then in this process too, where Query
    // must fail as well. The two permission cases stop at the writer, because this process may be
    // root and pass the checks. The modes are opened again at the end so that QTemporaryDir can
    // delete the folder; where no folder named locked was made, that chmod has no effect.
    void brokenDatabasesFailWithTheReason()
    {
        QFETCH(QString, damage);
        QString path = Path();
        bool unprivileged = false;
        if (damage == QLatin1String("corrupt")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(8192, '\x5a'));
        } else if (damage == QLatin1String("read-only")) {
            QVERIFY(UpdateHistory(HistoryLocation::FromText(path)).Begin(Start(QStringLiteral("1"))));
            // Takes in the side files of WAL mode, if there are any. The folder is closed as well,
            // since SQLite would otherwise be able to create them anew in it.
            for (const QString &name : QDir(m_dir->path()).entryList(QDir::Files))
                QVERIFY(::chmod(QFile::encodeName(m_dir->filePath(name)).constData(), 0444) == 0);
            QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0555) == 0);
            unprivileged = true;
        } else if (damage == QLatin1String("unwritable-folder")) {
            QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("locked")));
            QVERIFY(::chmod(QFile::encodeName(m_dir->filePath(QStringLiteral("locked"))).constData(), 0555) == 0);
            path = m_dir->filePath(QStringLiteral("locked/history.sqlite"));
            unprivileged = true;
        } else if (damage == QLatin1String("folder-is-file")) {
            QFile file(Path(QStringLiteral("plain")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // plain is a file, so the folder plain/sub cannot be created under it, whatever the
            // user's rights.
            path = Path(QStringLiteral("plain/sub/history.sqlite"));
        } else if (damage == QLatin1String("fifo")) {
            // Opening a FIFO can block until the other end is opened, so the kind of file has to
            // be checked before SQLite gets the path.
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0666) == 0);
        } else if (damage == QLatin1String("newer-schema")) {
            QVERIFY(UpdateHistory(HistoryLocation::FromText(path)).Begin(Start(QStringLiteral("1"))));
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            // The query is a temporary and gone by the end of the statement, so it does not hold
            // the connection when that is removed.
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("UPDATE schema_version SET version = 99")));
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        }

        // In a process of its own: no crash, exit 1, the reason on stderr.
        const Outcome outcome = RunWriter({QStringLiteral("begin"), path, QStringLiteral("X")}, unprivileged);
        QVERIFY2(outcome.exitCode == 1, qPrintable(outcome.err + outcome.out));
        QFETCH(QString, reason);
        QVERIFY2(outcome.err.contains(reason, Qt::CaseInsensitive), qPrintable(outcome.err));

        if (!unprivileged) {
            UpdateHistory history(HistoryLocation::FromText(path));
            QVERIFY(!history.Begin(Start(QStringLiteral("X"))));
            QVERIFY(history.LastError().contains(reason, Qt::CaseInsensitive));
            QVERIFY(!history.Query({}));
        }
        ::chmod(QFile::encodeName(m_dir->path()).constData(), 0777);
        ::chmod(QFile::encodeName(m_dir->filePath(QStringLiteral("locked"))).constData(), 0777);
    }

    // A location that did not parse can still be handed to the constructor; the reason comes out
    // at the first Begin.
    void invalidLocationFails()
    {
        UpdateHistory history(HistoryLocation::FromText(QStringLiteral("relative.sqlite")));
        QVERIFY(!history.Begin(Start(QStringLiteral("1"))));
        QVERIFY(history.LastError().contains(QStringLiteral("absolute path")));
    }

    // An unreachable shared database: the row is kept locally, the failure reported.
    void unreachablePostgresKeepsTheRowLocally()
    {
        // The host is the encoded path of a folder that does not exist. It is taken for a socket
        // folder, so the connection fails without any network.
        const QString url = QStringLiteral("postgresql://nobody@%1/history").arg(
            QString::fromLatin1(QUrl::toPercentEncoding(m_dir->filePath(QStringLiteral("no-server")))));
        UpdateHistory history(HistoryLocation::FromText(url), FastOptions(Path(QStringLiteral("local.sqlite"))));
        const std::optional<HistoryKey> key = history.Begin(Start(QStringLiteral("P1")));
        QVERIFY2(key, qPrintable(history.LastError()));
        QVERIFY(key->local);
        // Begin succeeds here and still leaves a text in LastError, telling where the row went. A
        // caller has to judge Begin by the key, not by whether LastError is empty.
        QVERIFY2(history.LastError().contains(QStringLiteral("recorded in")), qPrintable(history.LastError()));
        QVERIFY(history.LastError().contains(QStringLiteral("local.sqlite")));
        // Finish has to follow key->local into the local file, since the id belongs to that
        // database.
        QVERIFY(history.Finish(*key, End(QStringLiteral("updated"))));
        QVERIFY(history.LastError().isEmpty());

        // The local file is a full history of its own and can be opened as the main location.
        const std::optional<QList<HistoryRow>> local =
            UpdateHistory(HistoryLocation::FromText(Path(QStringLiteral("local.sqlite")))).Query({});
        QVERIFY(local);
        QCOMPARE(local->size(), 1);
        QCOMPARE(local->at(0).start.serial, QStringLiteral("P1"));
        QCOMPARE(local->at(0).end.outcome, QStringLiteral("updated"));
        // Query does not fall back to the local rows, which would pass them off as the shared
        // history.
        QVERIFY(!history.Query({}));
    }
};

QTEST_GUILESS_MAIN(TestUpdateHistory)
#include "tst_updatehistory.moc"
