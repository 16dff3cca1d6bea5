#pragma once
#include <QStringList>

class QIODevice;
struct CliTerminal;

// `tavrin-update identify (--host A [--host B ...] | --hosts FILE | --port DEV
// [--port DEV ...]) [--command-port N] [--baud N] [--release DIR] [--json | --csv]`:
// asks each instrument "*IDN?" and its hardware id and nothing else, and
// prints maker, model, serial, firmware and hardware id; with --release also
// the image that release would choose and whether the instrument already
// runs the release's version. Up to eight instruments at a time, each on a
// thread of its own with bounded waits. --port takes usb:VID:PID[:SERIAL]
// selectors as serial does. Exit 0 when every instrument answered, 3
// otherwise, 2 for bad arguments. The line has passed ParseCommandLine,
// which knows identify's options from the option table.
int RunIdentifyCommand(const QStringList &arguments, QIODevice &out, QIODevice &err, const CliTerminal &terminal);
