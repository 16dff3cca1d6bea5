/*
 * Passes a run's events to Write and lets a single result through as the last one: once Finish has
 * run, later calls to Emit or Finish write nothing.
 */
#include "EventSink.h"

#include "JsonSink.h"
#include "PlainSink.h"
#include "TerminalSink.h"

void EventSink::Emit(const CliEvent &event)
{
    if (m_finished)
        return;
    // A result sent as an event ends the run just as a direct call to Finish does, so using both
    // still writes one result.
    if (event.type == CliEventType::Result) {
        Finish(event.exitCode, event.text, event.transcript);
        return;
    }
    Write(event);
}

void EventSink::Finish(int exitCode, const QString &error, const QString &transcript)
{
    if (m_finished)
        return;
    m_finished = true;
    Write(CliEvent::Result(exitCode, error, transcript));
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
