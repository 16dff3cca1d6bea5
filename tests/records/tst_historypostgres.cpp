/*
 * Runs the update history against a PostgreSQL server and checks what is read back, first with two
 * writer processes at once and then with one connection in this process. The server's URL comes
 * from the environment, and without it the whole run is skipped. The database may hold rows from
 * elsewhere, so initTestCase draws a random prefix that goes into every serial number, and the
 * queries filter by serial number to see only the rows of their own test.
 */
#include <QtTest>

#include <QProcess>
#include <QUuid>

#include "records/UpdateHistory.h"

// The shared history on a real PostgreSQL server: the test fixture starts a
// throwaway one and names it in TAVRIN_TEST_PG_URL.
class TestHistoryPostgres : public QObject
{
    Q_OBJECT

    QString m_url;
    QString m_run; // keeps this run's serial numbers apart from an earlier run's

    // Fills the fields that the rows have in common. startedAt is left as a new HistoryStart has
    // it, and beginFinishAndQuery moves it to set two rows apart.
    HistoryStart Start(const QString &serial)
    {
        HistoryStart start;
        start.face = QStringLiteral("cli");
        start.road = QStringLiteral("lan");
        start.target = QStringLiteral("10.0.0.7:49200");
        start.model = QStringLiteral("Tavrin");
        start.serial = serial;
        start.firmwareBefore = QStringLiteral("1.40");
        start.releaseVersion = QStringLiteral("1.50");
        return start;
    }

private slots:
    void initTestCase()
    {
        m_url = qEnvironmentVariable("TAVRIN_TEST_PG_URL");
        // Skipping in initTestCase skips the other tests as well, so they can rely on m_url.
        if (m_url.isEmpty())
            QSKIP("TAVRIN_TEST_PG_URL names no test server (ctest starts one)");
        m_run = QUuid::createUuid().toString(QUuid::Id128).left(8);
    }

    // Two bench PCs write at once, the first of them creating the schema.
    void twoProcessesWriteAtOnce()
    {
        constexpr int kRows = 20;
        QProcess first;
        QProcess second;
        // Both processes are started before either is waited for, so that their writes can
        // overlap.
        first.start(QStringLiteral(HISTORY_WRITER), {QStringLiteral("write"), m_url, m_run + QStringLiteral("-A"), QString::number(kRows)});
        second.start(QStringLiteral(HISTORY_WRITER), {QStringLiteral("write"), m_url, m_run + QStringLiteral("-B"), QString::number(kRows)});
        for (QProcess *process : {&first, &second}) {
            QVERIFY(process->waitForFinished(120000));
            // The exit status is tested first because the exit code means nothing after a crash.
            // On failure the writer's stderr gives the reasons row by row.
            QVERIFY2(process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0,
                     process->readAllStandardError().constData());
        }
        UpdateHistory history(HistoryLocation::FromText(m_url));
        for (const char *suffix : {"-A", "-B"}) {
            HistoryFilter filter;
            filter.serial = m_run + QLatin1String(suffix);
            const std::optional<QList<HistoryRow>> rows = history.Query(filter);
            QVERIFY2(rows, qPrintable(history.LastError()));
            // Exactly 20 rows for each serial number: a lost row and one written twice would both
            // fail.
            QCOMPARE(rows->size(), kRows);
            for (const HistoryRow &row : *rows) {
                QCOMPARE(row.end.outcome, QStringLiteral("updated"));
                QCOMPARE(row.end.firmwareAfter, QStringLiteral("1.50"));
            }
        }
    }

    void beginFinishAndQuery()
    {
        UpdateHistory history(HistoryLocation::FromText(m_url));
        // The quote and the SQL behind it must be stored as plain text, and the raw escape
        // character must come back in printable form.
        const QString serial = m_run + QStringLiteral("'); DROP TABLE updates; --\x1b");
        const std::optional<HistoryKey> older = history.Begin(Start(serial));
        QVERIFY2(older, qPrintable(history.LastError()));
        QVERIFY(!older->local);
        HistoryStart later = Start(serial);
        // A minute apart, so that "newest first" has one right answer.
        later.startedAt = later.startedAt.addSecs(60);
        const std::optional<HistoryKey> newer = history.Begin(later);
        QVERIFY(newer);
        HistoryEnd end;
        end.outcome = QStringLiteral("version_mismatch");
        end.firmwareAfter = QStringLiteral("1.40");
        end.error = QStringLiteral("the instrument runs 1.40, the release is 1.50");
        // Only the older row is finished; the newer one has to read as "unfinished" below.
        QVERIFY2(history.Finish(*older, end), qPrintable(history.LastError()));

        HistoryFilter filter;
        filter.serial = serial;
        std::optional<QList<HistoryRow>> rows = history.Query(filter);
        QVERIFY2(rows, qPrintable(history.LastError()));
        QCOMPARE(rows->size(), 2);
        QCOMPARE(rows->at(0).id, newer->id); // newest first
        QCOMPARE(rows->at(0).end.outcome, QStringLiteral("unfinished"));
        QCOMPARE(rows->at(1).end.outcome, QStringLiteral("version_mismatch"));
        QCOMPARE(rows->at(1).start.serial, UpdateHistory::StoredIdentity(serial));
        QVERIFY(rows->at(1).start.serial.endsWith(QStringLiteral("\\x1b")));

        // The bound is the later row's own start, so it is inclusive: that row stays and the one a
        // minute older drops out.
        filter.since = later.startedAt;
        QCOMPARE(history.Query(filter)->size(), 1);
        // Cleared first, so that the limit alone cuts the two rows to one.
        filter.since = {};
        filter.limit = 1;
        QCOMPARE(history.Query(filter)->size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHistoryPostgres)
#include "tst_historypostgres.moc"
