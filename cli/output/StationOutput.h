#pragma once
#include "cli/output/FleetOutput.h"

#include <QString>

#include <optional>

class QIODevice;

// How a station stands: instruments ended updated, ended current (left
// alone), ended otherwise, ports with nothing that answered, running, and
// waiting for their turn.
struct StationCounts
{
    int updated = 0;
    int current = 0;
    int failed = 0;
    int silent = 0; // serial ports where nothing answered: no instrument behind them
    int running = 0;
    int queued = 0;

    bool operator==(const StationCounts &other) const = default;
    // "Station: 2 updated, 1 current, 0 failed, 0 silent, 1 running, 0 queued"
    QString Text() const;
};

// The output of a station: a fleet's output whose instruments are added as
// they appear, with the station's own events: "appeared" for each, and the
// running summary whenever it changes (JSON Lines with --json; plain lines
// into a pipe; on a terminal the live block, from which ended instruments
// leave as lines, with the summary below it).
class StationOutput
{
public:
    // road: "serial" or "lan", for the appeared events.
    StationOutput(SinkMode mode, QIODevice &out, QIODevice &err, int width, QString road);

    // A new instrument: its row's index.
    int Appeared(const QString &instrument);
    FleetOutput &Fleet() { return m_fleet; }
    // The counts of the rows ended so far, with running and queued as given.
    StationCounts Count(int running, int queued) const;
    // Writes the summary when it differs from the last one written; the last
    // one (the station ends) anyway, on a terminal as a line of its own.
    void Summary(const StationCounts &counts, bool last = false);

private:
    const SinkMode m_mode;
    QIODevice &m_out;
    const QString m_road;
    FleetOutput m_fleet;
    std::optional<StationCounts> m_shown;
};
