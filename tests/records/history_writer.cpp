// A writer of the update history in a process of its own, for the tests
// that need several writers at once or one that dies between Begin and
// Finish.
//   history_writer write DB SERIAL COUNT  COUNT updates begun and finished
//   history_writer begin DB SERIAL        one update begun: "ID <n>"
//   history_writer hang DB SERIAL         one update begun, "BEGUN <n>", then waits to be killed
// DB is a path or a postgresql:// URL. Exit 0 when every row was written;
// 1 with the reasons on stderr otherwise; 2 for a bad command line.
#include "records/UpdateHistory.h"

#include <QCoreApplication>
#include <QTextStream>

#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() < 4) {
        err << "usage: history_writer write|begin|hang DB SERIAL [COUNT]\n";
        return 2;
    }
    const QString mode = args.at(1);
    UpdateHistory history(HistoryLocation::FromText(args.at(2)));
    HistoryStart start;
    start.face = QStringLiteral("cli");
    start.road = QStringLiteral("lan");
    start.target = QStringLiteral("127.0.0.1:49200");
    start.maker = QStringLiteral("Tavrin Instruments");
    start.model = QStringLiteral("Tavrin");
    start.serial = args.at(3);
    start.firmwareBefore = QStringLiteral("1.40");
    start.releaseVersion = QStringLiteral("1.50");

    if (mode == QLatin1String("write")) {
        const int count = args.value(4).toInt();
        int failures = 0;
        for (int i = 0; i < count; ++i) {
            start.startedAt = QDateTime::currentDateTimeUtc();
            const std::optional<HistoryKey> key = history.Begin(start);
            HistoryEnd end;
            end.outcome = QStringLiteral("updated");
            end.firmwareAfter = QStringLiteral("1.50");
            if (!key || !history.Finish(*key, end) || key->local) {
                err << "row " << i << ": " << history.LastError() << "\n";
                ++failures;
            }
        }
        return failures == 0 ? 0 : 1;
    }
    if (mode == QLatin1String("begin") || mode == QLatin1String("hang")) {
        const std::optional<HistoryKey> key = history.Begin(start);
        if (!key) {
            err << history.LastError() << "\n";
            return 1;
        }
        if (!history.LastError().isEmpty())
            err << history.LastError() << "\n";
        out << (mode == QLatin1String("begin") ? "ID " : "BEGUN ") << key->id << (key->local ? " local" : "") << "\n";
        out.flush();
        if (mode == QLatin1String("hang")) {
            for (;;)
                ::pause();
        }
        return 0;
    }
    err << "unknown mode " << mode << "\n";
    return 2;
}
