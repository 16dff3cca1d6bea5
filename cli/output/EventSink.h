#pragma once
#include "cli/output/CliEvent.h"

class QIODevice;

// Where the events of a run go. Emit() passes events on until the run's one
// result; Finish() writes that result once (later calls and events are
// dropped), so every run ends with exactly one result.
class EventSink
{
public:
    virtual ~EventSink() = default;

    void Emit(const CliEvent &event);
    // transcriptError: a transcript that could not be written to its end says why.
    void Finish(int exitCode, const QString &error = QString(), const QString &transcript = QString(),
                const QString &transcriptError = QString());
    bool Finished() const { return m_finished; }
    // The outcome word of the result to come, when its exit code alone does
    // not say it (an instrument already current ends with 0 as "current", a
    // station's port where nothing answered with 3 as "no_instrument").
    void SetOutcome(const QString &outcome) { m_outcome = outcome; }

protected:
    virtual void Write(const CliEvent &event) = 0;

private:
    bool m_finished = false;
    QString m_outcome;
};

// The sink for stdout: JSON Lines with --json, the live terminal display when
// stdout is a terminal, plain lines otherwise. width: the terminal's columns.
enum class SinkMode { Plain, Terminal, Json };
SinkMode ChooseSinkMode(bool json, bool stdoutIsTerminal);
std::unique_ptr<EventSink> MakeSink(SinkMode mode, QIODevice &out, QIODevice &err, int width = 80);
