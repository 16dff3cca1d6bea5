/*
 * Reports a station whose instruments turn up while it runs. Appeared adds a row to the fleet
 * output and announces it, Count sorts the fleet's rows by how they ended, and Summary prints such
 * counts in the form the mode calls for. The last counts written are kept so that an unchanged
 * summary is not repeated.
 */
#include "cli/output/StationOutput.h"

#include "cli/ExitCodes.h"
#include "cli/output/HumanText.h"
#include "cli/output/JsonSink.h"
#include "cli/output/PlainSink.h"

#include <QIODevice>
#include <QJsonObject>

QString StationCounts::Text() const
{
    return QStringLiteral("Station: %1 updated, %2 current, %3 failed, %4 silent, %5 running, %6 queued")
        .arg(updated)
        .arg(current)
        .arg(failed)
        .arg(silent)
        .arg(running)
        .arg(queued);
}

StationOutput::StationOutput(SinkMode mode, QIODevice &out, QIODevice &err, int width, QString road)
    : m_mode(mode)
    , m_out(out)
    , m_road(std::move(road))
    , m_fleet(mode, out, err, width, {})
{
}

int StationOutput::Appeared(const QString &instrument)
{
    // The row is added in every mode, since Count reads the fleet's rows even where the
    // announcement is a JSON or plain line.
    const int index = m_fleet.Add(instrument);
    if (m_mode == SinkMode::Json) {
        QJsonObject object = JsonSink::Header(QStringLiteral("appeared"));
        object.insert(QStringLiteral("instrument"), instrument);
        object.insert(QStringLiteral("road"), m_road);
        m_out.write(JsonSink::Line(object));
    } else if (m_mode == SinkMode::Plain) {
        WriteLine(m_out, QStringLiteral("[%1] Appeared").arg(HumanText::OneLine(instrument)));
    }
    // On a terminal its line in the live block says so.
    return index;
}

StationCounts StationOutput::Count(int running, int queued) const
{
    StationCounts counts;
    counts.running = running;
    counts.queued = queued;
    for (int i = 0; i < m_fleet.Count(); ++i) {
        const FleetRow &row = m_fleet.Row(i);
        // The order of the tests matters. A silent port is taken out first, whatever its exit
        // code, and "current" is tested before the plain ExitUpdated case because both share that
        // code. A row that matches no branch is not counted.
        if (row.outcome == kNoInstrument)
            ++counts.silent;
        else if (row.exitCode == ExitUpdated && row.outcome == QLatin1String("current"))
            ++counts.current;
        else if (row.exitCode == ExitUpdated)
            ++counts.updated;
        else if (row.exitCode > 0)
            ++counts.failed;
    }
    return counts;
}

void StationOutput::Summary(const StationCounts &counts, bool last)
{
    // m_shown is empty at first and so equals no counts: even a first summary of all zeros is
    // written.
    if (!last && m_shown == counts)
        return;
    m_shown = counts;
    if (m_mode == SinkMode::Json) {
        QJsonObject object = JsonSink::Header(QStringLiteral("summary"));
        object.insert(QStringLiteral("updated"), counts.updated);
        object.insert(QStringLiteral("current"), counts.current);
        object.insert(QStringLiteral("failed"), counts.failed);
        object.insert(QStringLiteral("silent"), counts.silent);
        object.insert(QStringLiteral("running"), counts.running);
        object.insert(QStringLiteral("queued"), counts.queued);
        m_out.write(JsonSink::Line(object));
    } else if (m_mode == SinkMode::Plain) {
        WriteLine(m_out, counts.Text());
    } else if (last) {
        // The footer is removed first, or the closing counts would stand on the screen twice.
        m_fleet.SetFooter(QString());
        m_fleet.Message(counts.Text(), false);
    } else {
        m_fleet.SetFooter(counts.Text());
    }
}
