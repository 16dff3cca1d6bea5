/*
 * Answers a query on the recorded updates and prints the matching rows as a table, plain lines,
 * JSON or CSV. RunHistoryCommand turns the arguments into a HistoryFilter, chooses the database,
 * runs the query and copies each row into a RecordTable, which does the writing. Bad input returns
 * through Fail before the history is queried, and out receives nothing until the query has
 * succeeded. ParseSince, LocalTime and Utc handle the times on the way in and out.
 */
#include "cli/commands/HistoryCommand.h"

#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"
#include "cli/OptionTable.h"
#include "cli/output/HumanText.h"
#include "cli/output/PlainSink.h"
#include "cli/output/RecordTable.h"
#include "records/UpdateHistory.h"

#include <QCommandLineParser>
#include <QIODevice>

namespace {

int Fail(QIODevice &err, const QString &text, int code)
{
    // Returns the code it was given, so a caller can report and leave in one statement.
    err.write((QStringLiteral("tavrin-update: ") + HumanText::OneLine(text) + QLatin1Char('\n')).toUtf8());
    return code;
}

QString LocalTime(const QDateTime &at)
{
    // Local time to the second, for reading on screen. An invalid time gives an empty cell.
    return at.isValid() ? at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

QString Utc(const QDateTime &at)
{
    // UTC with milliseconds and a closing Z, such as 2024-05-31T12:00:00.250Z, so the output does
    // not depend on the PC's time zone.
    return at.isValid() ? at.toUTC().toString(Qt::ISODateWithMs) : QString();
}

} // namespace

QDateTime ParseSince(const QString &text)
{
    // The length test separates the two forms: 2024-05-31 has 10 characters and means the start of
    // that local day, while 2024-05-31T14:30 has 16 and goes on to the second parse, which keeps
    // its time. Callers must test the result with isValid().
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid() && text.size() == 10)
        return date.startOfDay();
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

int RunHistoryCommand(const QStringList &arguments, QIODevice &out, QIODevice &err, const CliTerminal &terminal)
{
    QCommandLineParser parser;
    // Makes -limit mean --limit; by default Qt would read it as a row of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(OptionTable::ParserOptions(QStringLiteral("history")));
    const QString serial = QStringLiteral("serial"), model = QStringLiteral("model"), since = QStringLiteral("since"),
                  limit = QStringLiteral("limit"), json = QStringLiteral("json"), csv = QStringLiteral("csv"),
                  database = QStringLiteral("history-db");
    if (!parser.parse(arguments))
        return Fail(err, OptionTable::ParseError(parser, QStringLiteral("history")), ExitUsage);
    // The command word itself is the one positional argument allowed, so index 1 is the first
    // stray one.
    if (parser.positionalArguments().size() > 1)
        return Fail(err, QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().at(1)), ExitUsage);
    if (parser.isSet(json) && parser.isSet(csv))
        return Fail(err, QStringLiteral("--json and --csv exclude each other"), ExitUsage);

    // Options that are not given leave serial and model empty, since invalid and limit at the
    // filter's own default.
    HistoryFilter filter;
    filter.serial = parser.value(serial);
    filter.model = parser.value(model);
    if (parser.isSet(since)) {
        filter.since = ParseSince(parser.value(since));
        if (!filter.since.isValid())
            return Fail(err, QStringLiteral("--since %1 is not a date (2024-05-31) or an ISO date and time")
                                 .arg(parser.value(since)),
                        ExitUsage);
    }
    if (parser.isSet(limit)) {
        bool ok = false;
        // toInt also clears ok when the number does not fit an int, so 99999999999 is refused just
        // like "abc" or 0.
        filter.limit = parser.value(limit).toInt(&ok);
        if (!ok || filter.limit < 1)
            return Fail(err, QStringLiteral("--limit %1 is not a number from 1 on").arg(parser.value(limit)), ExitUsage);
    }
    const HistoryLocation location = HistoryLocation::Choose(parser.value(database));
    if (!location.IsValid())
        return Fail(err, location.error, ExitUsage);

    UpdateHistory history(location);
    // No value means the query failed and gives ExitFailed. An empty list means nothing matched,
    // which still ends with ExitUpdated.
    const std::optional<QList<HistoryRow>> rows = history.Query(filter);
    if (!rows)
        return Fail(err, history.LastError(), ExitFailed);

    // The mode is needed before the rows are built, because it decides how their times are
    // written: local for the table, UTC for the other forms.
    const RecordTable::Mode mode = RecordTable::ChooseMode(parser.isSet(json), parser.isSet(csv), terminal.stdoutIsTerminal);
    const bool table = mode == RecordTable::Mode::Table;
    RecordTable output(QStringLiteral("history"),
                       {QStringLiteral("id"), QStringLiteral("started_at"), QStringLiteral("ended_at"),
                        QStringLiteral("outcome"), QStringLiteral("serial"), QStringLiteral("model"),
                        QStringLiteral("maker"), QStringLiteral("firmware_before"), QStringLiteral("firmware_after"),
                        QStringLiteral("release_version"), QStringLiteral("face"), QStringLiteral("road"),
                        QStringLiteral("target"), QStringLiteral("image"), QStringLiteral("release_folder"),
                        QStringLiteral("file_digests"), QStringLiteral("manifest_digest"), QStringLiteral("signer"),
                        QStringLiteral("transcript"), QStringLiteral("error")},
                       {QStringLiteral("ID"), QStringLiteral("STARTED"), QStringLiteral("ENDED"),
                        QStringLiteral("OUTCOME"), QStringLiteral("SERIAL"), QStringLiteral("MODEL"),
                        QStringLiteral("MAKER"), QStringLiteral("BEFORE"), QStringLiteral("AFTER"),
                        QStringLiteral("RELEASE"), QStringLiteral("FACE"), QStringLiteral("ROAD"),
                        QStringLiteral("TARGET"), QStringLiteral("IMAGE"), QStringLiteral("FOLDER"),
                        QStringLiteral("DIGESTS"), QStringLiteral("MANIFEST"), QStringLiteral("SIGNER"),
                        QStringLiteral("TRANSCRIPT"), QStringLiteral("ERROR")});
    output.SetTableColumns(13); // up to the target
    for (const HistoryRow &row : *rows) {
        const HistoryStart &s = row.start;
        // The cells follow the order of the two heading lists above, 20 in each. A new column must
        // go into all three at the same place, and one among the first 13 also shifts the
        // SetTableColumns limit.
        output.Add({QString::number(row.id), table ? LocalTime(s.startedAt) : Utc(s.startedAt),
                    table ? LocalTime(row.end.endedAt) : Utc(row.end.endedAt), row.end.outcome, s.serial, s.model,
                    s.maker, s.firmwareBefore, row.end.firmwareAfter, s.releaseVersion, s.face, s.road, s.target,
                    s.image, s.releaseFolder, s.fileDigests, s.manifestDigest, s.signer, s.transcript,
                    row.end.error});
    }
    output.Write(out, mode);
    return ExitUpdated;
}
