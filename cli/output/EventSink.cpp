/*
 * Funnels a run's events into the one Write() that a sink implements and lets a single result
 * through. Emit() turns a Result event into a call of Finish(), so both ways of ending a run share
 * the m_finished flag and the stored outcome word. MakeSink() builds the sink for the mode that
 * ChooseSinkMode() picks.
 */
#include "cli/output/EventSink.h"

#include "cli/output/JsonSink.h"
#include "cli/output/PlainSink.h"
#include "cli/output/TerminalSink.h"

void EventSink::Emit(const CliEvent &event)
{
    if (m_finished)
        return;
    if (event.type == CliEventType::Result) {
        // A result passed on from another sink keeps its outcome word.
        if (!event.outcome.isEmpty())
            m_outcome = event.outcome;
        Finish(event.exitCode, event.error ? event.text : QString(), event.transcript, event.transcriptError);
        return;
    }
    Write(event);
}

void EventSink::Finish(int exitCode, const QString &error, const QString &transcript, const QString &transcriptError)
{
    if (m_finished)
        return;
    // Set before Write(), so that a sink calling back into Emit() or Finish() while it writes the
    // result is ignored.
    m_finished = true;
    CliEvent result = CliEvent::Result(exitCode, error, transcript);
    result.transcriptError = transcriptError;
    result.outcome = m_outcome; // empty: the exit code names it
    Write(result);
}

SinkMode ChooseSinkMode(bool json, bool stdoutIsTerminal)
{
    if (json)
        return SinkMode::Json;
    return stdoutIsTerminal ? SinkMode::Terminal : SinkMode::Plain;
}

std::unique_ptr<EventSink> MakeSink(SinkMode mode, QIODevice &out, QIODevice &err, int width)
{
    switch (mode) {
    case SinkMode::Json: return std::make_unique<JsonSink>(out);
    case SinkMode::Terminal: return std::make_unique<TerminalSink>(out, err, width);
    case SinkMode::Plain: break;
    }
    return std::make_unique<PlainSink>(out, err);
}
