/*
 * Runs one command from the raw arguments to the exit status. RunCommandLine has them parsed,
 * prints help or a refusal, and sends each command to its own function. The commands that need no
 * instrument check leave early; serial and lan pass a chain of input checks and then go to a
 * station, a fleet or a single update. Refusals from the parser and from the checks both go
 * through Refuse, so they look the same to the caller.
 */
#include "cli/CommandLine.h"

#include "cli/commands/CheckCommand.h"
#include "cli/CliOptions.h"
#include "cli/commands/DiscoverCommand.h"
#include "cli/output/EventSink.h"
#include "cli/ExitCodes.h"
#include "cli/commands/FleetCommand.h"
#include "cli/commands/HistoryCommand.h"
#include "cli/output/HumanText.h"
#include "cli/commands/IdentifyCommand.h"
#include "cli/InputChecks.h"
#include "release/PackageFiles.h"
#include "cli/output/PlainSink.h"
#include "cli/commands/SealCommand.h"
#include "cli/commands/PortsCommand.h"
#include "cli/commands/StationCommand.h"
#include "cli/commands/UpdateCommand.h"

#include <QIODevice>

namespace {

// Input refused before anything starts: one line on stderr, or the result
// object with --json.
int Refuse(const InputProblem &problem, bool json, QIODevice &out, QIODevice &err)
{
    if (json) {
        // The sink lives for this one statement: the result object is the whole output of a
        // refused run.
        MakeSink(SinkMode::Json, out, err)->Finish(problem.exitCode, problem.text);
    } else {
        WriteLine(err, QStringLiteral("tavrin-update: ") + HumanText::OneLine(problem.text));
    }
    return problem.exitCode;
}

} // namespace

int RunCommandLine(const QStringList &arguments, QIODevice &out, QIODevice &err, const CliTerminal &terminal)
{
    const ParsedCommandLine parsed = ParseCommandLine(arguments);
    switch (parsed.outcome) {
    case ParsedCommandLine::Help:
    case ParsedCommandLine::Version:
        out.write(parsed.text.toUtf8());
        return parsed.exitCode;
    case ParsedCommandLine::Error:
        return Refuse({parsed.exitCode, parsed.text}, parsed.json, out, err);
    case ParsedCommandLine::Run:
        break;
    }

    // A copy, because parsed is const and the port list is passed on to be resolved below.
    CliOptions options = parsed.options;
    // These two read their own values.
    if (options.command == CliCommand::Identify)
        return RunIdentifyCommand(arguments, out, err, terminal);
    if (options.command == CliCommand::History)
        return RunHistoryCommand(arguments, out, err, terminal);
    const QString release = options.release.isEmpty() ? GetExeFolder() : options.release;
    if (options.command == CliCommand::Ports)
        return RunPorts(options.json, terminal.stdoutIsTerminal, out);
    if (options.command == CliCommand::Discover)
        return RunDiscover(options, release, terminal.stdoutIsTerminal, out, err);
    const SinkMode mode = ChooseSinkMode(options.json, terminal.stdoutIsTerminal);
    if (options.command == CliCommand::Check) {
        const std::unique_ptr<EventSink> sink = MakeSink(mode, out, err, terminal.width);
        return RunCheck(release, *sink, ReleasePolicyFor(options));
    }
    if (options.command == CliCommand::Seal) {
        const std::unique_ptr<EventSink> sink = MakeSink(mode, out, err, terminal.width);
        // Takes options.release and not the fallback above: the parser has made sure that seal
        // names its folder.
        return RunSeal(options.release, *sink);
    }

    // Cheapest first, and all before anything is sent to an instrument.
    std::optional<InputProblem> problem;
    // The first problem found stands, since each later check runs only while there is none. Port
    // selectors have to be resolved before the devices are checked.
    if (options.command == CliCommand::Serial)
        problem = CheckQuestionAnswerable(terminal.stdinIsTerminal, options.yes, options.dryRun);
    if (!problem)
        problem = CheckReleaseFolder(release);
    if (!problem && options.command == CliCommand::Serial)
        problem = ResolvePortSelectors(options.ports);
    if (!problem && options.command == CliCommand::Serial)
        problem = CheckSerialDevices(options.ports);
    if (problem)
        return Refuse(*problem, options.json, out, err);

    // Has to come before the count of instruments: a station's list is empty and would otherwise
    // end up in the single update.
    if (options.watch)
        return RunStation(options, release, terminal, out, err);
    if (options.Instruments().size() > 1)
        return RunFleet(options, release, terminal, out, err);

    // Only a single update gets its sink here; the station and the fleet are given the two streams
    // instead.
    const std::unique_ptr<EventSink> sink = MakeSink(mode, out, err, terminal.width);
    return RunUpdate(options, release, terminal, *sink);
}
