// history_bench [ROWS]: fills a fresh SQLite history with ROWS updates
// (default 100 000) of 5 000 instruments and times UpdateHistory::Query by
// serial number, as `tavrin-update history --serial SN` runs it (a
// connection of its own each time). Prints the median and the slowest of 50.
#include "records/UpdateHistory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

// UpdateHistory creates the database first, then a separate Qt connection fills its table
// directly, and the timed queries start only once that connection is gone. Serial numbers repeat
// every 5000 rows, so the default 100000 rows give each one 20 updates. A failed Begin or Query
// prints its error and ends with exit code 1.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    UpdateHistory history(HistoryLocation::FromText(path));
    if (!history.Begin(HistoryStart{})) { // creates the schema
        std::fprintf(stderr, "%s\n", qPrintable(history.LastError()));
        return 1;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        db.open();
        // One transaction for the whole fill: otherwise SQLite would commit every insert by
        // itself, which is far slower.
        db.transaction();
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO updates (started_at, ended_at, face, road, target, maker, model,"
                                      " serial, firmware_before, release_version, outcome, firmware_after)"
                                      " VALUES (?, ?, 'cli', 'lan', '10.0.0.1:49200', 'Tavrin Instruments', ?, ?,"
                                      " '1.40', '1.50', 'verified', '1.50')"));
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-365);
        for (int i = 0; i < rows; ++i) {
            // Updates start 300 s apart, so 100000 rows span about 347 days and end before now.
            // The cast keeps large row counts from overflowing int.
            const QDateTime at = base.addSecs(qint64(i) * 300);
            insert.addBindValue(at.toString(Qt::ISODateWithMs));
            insert.addBindValue(at.addSecs(120).toString(Qt::ISODateWithMs));
            insert.addBindValue(i % 3 ? QStringLiteral("Tavrin") : QStringLiteral("Morvex"));
            insert.addBindValue(QStringLiteral("SN%1").arg(i % 5000, 5, 10, QLatin1Char('0')));
            insert.exec();
        }
        db.commit();
        db.close();
    }
    // Qt wants no live object on a connection being removed; db and insert went with the block
    // above.
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));

    QList<qint64> times;
    qsizetype found = 0;
    for (int i = 0; i < 50; ++i) {
        HistoryFilter filter;
        // The step of 97 spreads the lookups: i = 49 gives SN04753, so no serial is asked twice.
        filter.serial = QStringLiteral("SN%1").arg((i * 97) % 5000, 5, 10, QLatin1Char('0'));
        QElapsedTimer clock;
        clock.start();
        const std::optional<QList<HistoryRow>> result = history.Query(filter);
        times << clock.nsecsElapsed() / 1000;
        if (!result) {
            std::fprintf(stderr, "%s\n", qPrintable(history.LastError()));
            return 1;
        }
        found = result->size();
    }
    // Sorted, the 50 times give the upper middle one (index 25) as median and the last as maximum.
    std::sort(times.begin(), times.end());
    std::printf("rows=%d rows_per_serial=%lld median_us=%lld max_us=%lld\n", rows, qlonglong(found),
                times.at(times.size() / 2), times.last());
    return 0;
}
