#pragma once
#include "cli/CommandLine.h"

struct CliOptions;
class QIODevice;

// `tavrin-update serial --watch` and `lan --watch`, once the input has passed
// the checks: a station that keeps running and updates each instrument as it
// appears (a serial port in the port list, an address of the subnets whose
// command port answers "*IDN?" as a compatible model), each once, at most
// --max-parallel at a time, until SIGINT, SIGTERM or SIGHUP. Returns the exit
// status: 0 when every instrument seen was updated or current, 1 otherwise
// (2: the serial question answered no; 5: the file server could not start).
int RunStation(const CliOptions &options, const QString &releaseFolder, const CliTerminal &terminal,
               QIODevice &out, QIODevice &err);
