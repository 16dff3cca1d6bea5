#pragma once
#include <QStringList>

class QIODevice;
struct CliTerminal;

// `tavrin-update history [--serial SN] [--model M] [--since DATE] [--limit N]
// [--json | --csv] [--history-db URL]`: the recorded updates, newest first.
// Exit 0; 1 when the history cannot be read; 2 for bad arguments. The line
// has passed ParseCommandLine, which knows history's options from the option table.
int RunHistoryCommand(const QStringList &arguments, QIODevice &out, QIODevice &err, const CliTerminal &terminal);

// The text after --since: a date (from local midnight) or a date and time in
// ISO 8601 (local time unless it names its offset). Invalid when neither.
class QDateTime;
QDateTime ParseSince(const QString &text);
