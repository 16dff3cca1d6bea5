#pragma once
#include "cli/CliOptions.h"
#include "cli/CommandLine.h"

#include <functional>
#include <memory>

class EventSink;
class QFile;
class QObject;
class TerminalQuestion;

// `tavrin-update serial` and `lan` for one instrument, once their input has
// passed the checks: the update itself, through the update engine. Ends the
// sink's run and returns the exit status.
int RunUpdate(const CliOptions &options, const QString &releaseFolder, const CliTerminal &terminal,
              EventSink &sink);

// Asks the serial update's question on the terminal (stdin, the question on
// stderrFile) while the caller's loop runs; answered is called on context.
std::unique_ptr<TerminalQuestion> AskSerialQuestion(QFile &stderrFile, QObject *context,
                                                    std::function<void(bool)> answered);
