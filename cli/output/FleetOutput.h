#pragma once
#include "cli/output/EventSink.h"
#include "cli/InputChecks.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class FleetBoard;
class QIODevice;

// The outcome of a row where nothing answered the identity query (a station's
// serial port with no instrument behind it): no instrument was seen there, so
// the row is neither updated nor failed.
inline const QString kNoInstrument = QStringLiteral("no_instrument");

// One instrument's line of the summary.
struct FleetRow
{
    QString instrument;
    QString model;          // as the instrument named itself; empty before
    QString serial;         // its serial number as its identity gave it (printable); empty before
    QString image;          // the image chosen for it
    int exitCode = -1;      // -1: never started
    QString outcome;        // the result's outcome word ("current"), when the exit code alone does not say it
    QString error;
    qint64 durationMs = -1; // -1: never started
    QString transcript;
};

// The output of several instruments at once, in the mode one instrument's
// output would have: each instrument has its own sink (its events tagged with
// it), and the run ends with a summary table (or, with --json, one result
// object that holds it).
class FleetOutput
{
public:
    FleetOutput(SinkMode mode, QIODevice &out, QIODevice &err, int width, const QStringList &instruments);
    ~FleetOutput();

    // One more instrument (a station's, as it appears): its index.
    int Add(const QString &instrument);
    int Count() const { return int(m_rows.size()); }
    // The terminal display only: an ended instrument's line leaves the live
    // block; a line below the block (a station's running summary).
    void Retire(int index);
    void SetFooter(const QString &text);

    EventSink &Sink(int index);
    // The instrument's update begins now (its duration counts from here).
    void Started(int index);
    // An instrument that never started (never contacted): no exit code, the
    // outcome "not started", and why.
    void NotStarted(int index, const QString &why);
    // Events that belong to no one instrument (the file server's errors).
    void Message(const QString &text, bool error);
    const FleetRow &Row(int index) const { return m_rows.at(index); }

    // The summary and the run's one result. The exit status: runEnd's when
    // the run as a whole ended (interrupted, no file server, ...); else 0
    // when every instrument was updated, 1 when any was not.
    int Finish(const std::optional<InputProblem> &runEnd);

    // The summary table's text (for the plain and terminal modes).
    static QString Table(const QList<FleetRow> &rows);

private:
    class MemberSink;
    void Ended(int index, const CliEvent &result);

    const SinkMode m_mode;
    QIODevice &m_out;
    QIODevice &m_err;
    QList<FleetRow> m_rows;
    QList<QElapsedTimer> m_clocks;
    std::unique_ptr<FleetBoard> m_board;
    std::vector<std::unique_ptr<MemberSink>> m_sinks;
    bool m_finished = false;
};
