#pragma once
#include "cli/CliOptions.h"
#include "cli/CommandLine.h"

class EventSink;

// `tavrin-update serial` and `lan` for one instrument, once their input has
// passed the checks: the update itself, through the update engine. Ends the
// sink's run and returns the exit status.
int RunUpdate(const CliOptions &options, const QString &releaseFolder, const CliTerminal &terminal,
              EventSink &sink);
