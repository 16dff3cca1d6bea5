#pragma once
#include <QString>
#include <QStringList>

class QIODevice;

// What the program knows of its standard streams.
struct CliTerminal
{
    bool stdinIsTerminal = false;
    bool stdoutIsTerminal = false;
    int width = 80; // columns, when stdout is a terminal
};

// Runs tavrin-update: arguments is argv (program name first); events go to
// out, errors to err (or into the stream with --json). Returns the exit status.
int RunCommandLine(const QStringList &arguments, QIODevice &out, QIODevice &err, const CliTerminal &terminal);
