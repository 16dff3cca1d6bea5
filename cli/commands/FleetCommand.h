#pragma once
#include "cli/CommandLine.h"

struct CliOptions;
class QIODevice;

// `tavrin-update serial` and `lan` for several instruments at once, once the
// input has passed the checks: one engine per instrument (on the LAN
// road all fetch from one file server, each followed by its own address), at
// most --max-parallel at a time, then the summary. Returns the exit status.
int RunFleet(const CliOptions &options, const QString &releaseFolder, const CliTerminal &terminal,
             QIODevice &out, QIODevice &err);
