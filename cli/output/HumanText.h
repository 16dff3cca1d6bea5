#pragma once
#include "cli/output/CliEvent.h"

#include <QString>

// The words the plain and terminal sinks print, shared so both read alike.
namespace HumanText {

// One line without control characters: line breaks become blanks, other
// control characters (C0, DEL, C1) are shown as \xNN. For every text that may
// come from the instrument or the network.
QString OneLine(const QString &text);

// The line(s) for an event, without a trailing newline, already made safe.
// Progress is not covered: each sink shows it its own way.
QString Lines(const CliEvent &event);

// A message's or result's error text, with the system's words when it has
// them: "Connect ERROR #111 (connection refused)".
QString ErrorText(const CliEvent &event);

// "Transcript: PATH" of a result, with why it is incomplete when it is.
QString TranscriptLine(const CliEvent &result);

// True when the event belongs on stderr in the plain modes (errors, warnings).
bool IsError(const CliEvent &event);

QString Percent(qint64 done, qint64 total); // "45%"; "0%" for an empty total
int PercentValue(qint64 done, qint64 total);
QString Rate(double bytesPerSecond);         // "5.6 KiB/s"; "" when unknown
QString TimeLeft(qint64 seconds);            // "00:03:12"; "--:--:--" when unknown
QString Size(qint64 bytes);                  // "1234 bytes"

} // namespace HumanText
