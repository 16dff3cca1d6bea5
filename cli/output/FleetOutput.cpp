/*
 * Gives several instruments their own sinks and sums up their results. Sink() hands out a
 * MemberSink, which notes what the summary needs in the instrument's row and then passes the event
 * to a JSON or plain sink of its own, or to the shared FleetBoard in terminal mode. m_rows,
 * m_clocks, m_sinks and the board's lines grow in the same order, so one index serves them all.
 * Started() sets the clock, the result fills the row through Ended(), and Finish() writes the
 * summary from the rows.
 */
#include "cli/output/FleetOutput.h"

#include "cli/ExitCodes.h"
#include "cli/output/FleetBoard.h"
#include "cli/output/HumanText.h"
#include "cli/output/JsonSink.h"
#include "cli/output/PlainSink.h"
#include "cli/output/TextTable.h"

#include <QFileDevice>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

// One instrument's sink: notes what the summary needs, then passes the
// event on to the mode's own writer for that instrument.
class FleetOutput::MemberSink : public EventSink
{
public:
    // The row must be in m_rows before its sink is made, because the name is read from it here.
    // Both the FleetOutput constructor and Add() keep that order.
    MemberSink(FleetOutput &owner, int index) : m_owner(owner), m_index(index)
    {
        const QString &instrument = owner.m_rows.at(index).instrument;
        if (owner.m_mode == SinkMode::Json) {
            auto json = std::make_unique<JsonSink>(owner.m_out);
            json->SetInstrument(instrument);
            m_inner = std::move(json);
        } else if (owner.m_mode == SinkMode::Plain) {
            auto plain = std::make_unique<PlainSink>(owner.m_out, owner.m_err);
            plain->SetInstrument(instrument);
            m_inner = std::move(plain);
        }
    }

protected:
    void Write(const CliEvent &event) override
    {
        // Looked up by index for each event, since Add() may move the rows in memory and a kept
        // reference would dangle.
        FleetRow &row = m_owner.m_rows[m_index];
        if (event.type == CliEventType::Model)
            row.model = event.model;
        else if (event.type == CliEventType::Identity)
            row.serial = event.serial;
        else if (event.type == CliEventType::ImageChosen)
            row.image = event.image;
        else if (event.type == CliEventType::Result)
            m_owner.Ended(m_index, event);
        // Going through the inner sink's Emit() keeps a result's own outcome word and marks that
        // sink as finished too.
        if (m_inner)
            m_inner->Emit(event);
        else if (m_owner.m_board)
            m_owner.m_board->Event(m_index, event);
    }

private:
    FleetOutput &m_owner;
    const int m_index;
    std::unique_ptr<EventSink> m_inner; // null: the terminal board
};

FleetOutput::FleetOutput(SinkMode mode, QIODevice &out, QIODevice &err, int width, const QStringList &instruments)
    : m_mode(mode)
    , m_out(out)
    , m_err(err)
{
    for (const QString &instrument : instruments) {
        FleetRow row;
        row.instrument = instrument;
        m_rows.append(row);
        m_clocks.append(QElapsedTimer());
    }
    if (mode == SinkMode::Terminal)
        m_board = std::make_unique<FleetBoard>(out, err, width, instruments);
    for (int i = 0; i < m_rows.size(); ++i)
        m_sinks.push_back(std::make_unique<MemberSink>(*this, i));
}

// Defined here because the unique_ptr members can only delete FleetBoard and MemberSink where both
// are complete types.
FleetOutput::~FleetOutput() = default;

int FleetOutput::Add(const QString &instrument)
{
    FleetRow row;
    row.instrument = instrument;
    m_rows.append(row);
    m_clocks.append(QElapsedTimer());
    if (m_board)
        m_board->Add(instrument);
    m_sinks.push_back(std::make_unique<MemberSink>(*this, int(m_rows.size()) - 1));
    return int(m_rows.size()) - 1;
}

void FleetOutput::Retire(int index)
{
    if (m_board)
        m_board->Retire(index);
}

void FleetOutput::SetFooter(const QString &text)
{
    if (m_board)
        m_board->SetFooter(text);
}

EventSink &FleetOutput::Sink(int index)
{
    return *m_sinks.at(size_t(index));
}

void FleetOutput::Started(int index)
{
    // Without this call the clock stays invalid, and Ended() leaves the duration at -1, which the
    // table shows as a dash.
    m_clocks[index].start();
    if (m_board)
        m_board->SetState(index, QStringLiteral("starting"));
}

void FleetOutput::NotStarted(int index, const QString &why)
{
    FleetRow &row = m_rows[index];
    // A row that already has its result keeps it. Otherwise the reason goes through the member's
    // sink, so it reaches the row and the output in the same way as any other result.
    if (row.exitCode >= 0 || m_sinks.at(size_t(index))->Finished())
        return;
    m_sinks.at(size_t(index))->Finish(kNotStarted, why);
}

// Called from MemberSink::Write() before the event is passed on, so the row is complete by the
// time the result is shown.
void FleetOutput::Ended(int index, const CliEvent &result)
{
    FleetRow &row = m_rows[index];
    row.exitCode = result.exitCode;
    row.outcome = result.outcome;
    row.error = result.error ? result.text : QString();
    row.transcript = result.transcript;
    if (m_clocks.at(index).isValid())
        row.durationMs = m_clocks.at(index).elapsed();
    if (m_board)
        m_board->SetState(index, OutcomeOf(result));
}

void FleetOutput::Message(const QString &text, bool error)
{
    const CliEvent event = CliEvent::Message(text, error);
    if (m_mode == SinkMode::Json) {
        // Written without an instrument's tag, past the member sinks, because the message belongs
        // to the whole run.
        m_out.write(JsonSink::Line(JsonSink::ToJson(event)));
    } else {
        // The live block has to leave the screen first, or the message would be written below it
        // and the next redraw would go up by the wrong number of lines. The block returns with the
        // next change on the board.
        if (m_board)
            m_board->Close();
        WriteLine(error ? m_err : m_out, HumanText::Lines(event));
    }
    if (auto *file = qobject_cast<QFileDevice *>(&m_out))
        file->flush();
}

namespace {

QString Duration(qint64 ms)
{
    if (ms < 0)
        return QStringLiteral("-");
    // Rounds to the nearest second: 1499 ms gives 00:00:01 and 1500 ms gives 00:00:02.
    const qint64 seconds = (ms + 500) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString Outcome(const FleetRow &row)
{
    return row.outcome.isEmpty() ? OutcomeName(row.exitCode) : row.outcome;
}

QString OrDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : HumanText::OneLine(text);
}

// The rows where an instrument was seen.
qsizetype InstrumentCount(const QList<FleetRow> &rows)
{
    // Rows that never started still count; only those where nothing answered are left out.
    return std::count_if(rows.cbegin(), rows.cend(), [](const FleetRow &row) { return row.outcome != kNoInstrument; });
}

// "2 of 8 instruments not updated: A, B"; empty when all were.
QString FailureText(const QList<FleetRow> &rows)
{
    QStringList failed;
    for (const FleetRow &row : rows) {
        // A row still without a result has exit code -1 and so is listed as not updated. With
        // eight rows, one of them no_instrument and two failed, the text begins "2 of 7
        // instruments".
        if (row.outcome != kNoInstrument && row.exitCode != ExitUpdated)
            failed << row.instrument;
    }
    if (failed.isEmpty())
        return {};
    return QStringLiteral("%1 of %2 instruments not updated: %3")
        .arg(failed.size())
        .arg(InstrumentCount(rows))
        .arg(failed.join(QStringLiteral(", ")));
}

} // namespace

QString FleetOutput::Table(const QList<FleetRow> &rows)
{
    QList<QStringList> cells{{QStringLiteral("INSTRUMENT"), QStringLiteral("MODEL"), QStringLiteral("IMAGE"),
                              QStringLiteral("RESULT"), QStringLiteral("DURATION"), QStringLiteral("WHY")}};
    // Unknown model and image show as a dash, while WHY stays blank for an updated instrument even
    // if its row holds an error text.
    for (const FleetRow &row : rows)
        cells.append({HumanText::OneLine(row.instrument), OrDash(row.model), OrDash(row.image), Outcome(row),
                      Duration(row.durationMs), row.exitCode == ExitUpdated ? QString() : HumanText::OneLine(row.error)});
    QString text = TextTable::Align(cells);
    text.chop(1); // the caller ends the last line
    return text;
}

int FleetOutput::Finish(const std::optional<InputProblem> &runEnd)
{
    // An end of the run as a whole takes precedence: its text and exit code replace the count of
    // failures, and the rows' own results then show only in the summary. Without it, any failure
    // text means ExitFailed.
    const QString error = runEnd ? runEnd->text : FailureText(m_rows);
    const int exitCode = runEnd ? runEnd->exitCode : error.isEmpty() ? ExitUpdated : ExitFailed;
    // The exit code is worked out before this check, so a repeated call still returns it but
    // writes nothing.
    if (m_finished)
        return exitCode;
    m_finished = true;
    if (m_mode == SinkMode::Json) {
        // Starts from the same object as a single instrument's result and adds the array to it.
        // Values not known become null instead of an empty string or -1, and a duration of 1500 ms
        // is written as 1.5 seconds.
        QJsonObject result = JsonSink::ToJson(CliEvent::Result(exitCode, error, QString()));
        QJsonArray instruments;
        for (const FleetRow &row : std::as_const(m_rows)) {
            instruments.append(QJsonObject{
                {QStringLiteral("instrument"), row.instrument},
                {QStringLiteral("model"), row.model.isEmpty() ? QJsonValue() : QJsonValue(row.model)},
                {QStringLiteral("image"), row.image.isEmpty() ? QJsonValue() : QJsonValue(row.image)},
                {QStringLiteral("exit_code"), row.exitCode < 0 ? QJsonValue() : QJsonValue(row.exitCode)},
                {QStringLiteral("outcome"), Outcome(row)},
                {QStringLiteral("error"), row.error.isEmpty() ? QJsonValue() : QJsonValue(row.error)},
                {QStringLiteral("seconds"), row.durationMs < 0 ? QJsonValue() : QJsonValue(double(row.durationMs) / 1000.0)},
                {QStringLiteral("transcript"), row.transcript.isEmpty() ? QJsonValue() : QJsonValue(row.transcript)},
            });
        }
        result.insert(QStringLiteral("instruments"), instruments);
        m_out.write(JsonSink::Line(result));
    } else {
        if (m_board)
            m_board->Close();
        if (!m_rows.isEmpty())
            WriteLine(m_out, Table(m_rows));
        const qsizetype instruments = InstrumentCount(m_rows);
        // The table goes to m_out but the failure line to m_err, so a redirected stdout does not
        // hide it. Without an error, every row is either updated or no_instrument: two updated
        // rows and one no_instrument give "All 2 instruments updated".
        if (!error.isEmpty())
            WriteLine(m_err, QStringLiteral("tavrin-update: ") + HumanText::OneLine(error));
        else if (instruments == 0)
            WriteLine(m_out, QStringLiteral("No instrument appeared")); // a station that saw none
        else
            WriteLine(m_out, QStringLiteral("All %1 instruments updated").arg(instruments));
    }
    if (auto *file = qobject_cast<QFileDevice *>(&m_out))
        file->flush();
    return exitCode;
}
