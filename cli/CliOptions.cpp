/*
 * Turns the program's arguments into options to run with, a text to print, or an error.
 * ParseCommandLine lets Qt split the arguments, settles help and version, finds the command,
 * checks which options fit it, and only then reads values, common ones first and the command's own
 * after. The first thing wrong ends the parsing through Fail, which builds a fresh result, so
 * half-filled options do not get out. The small helpers check numbers and addresses as text before
 * converting them, and ReadHostsFile adds to the list that --host began.
 */
#include "cli/CliOptions.h"

#include "cli/ExitCodes.h"
#include "release/ReleaseVerification.h"
#include "cli/Ipv4Subnet.h"
#include "cli/OptionTable.h"
#include "link/SerialLine.h"

#include <QCommandLineParser>
#include <QHash>
#include <QFile>
#include <QSet>
#include <QRegularExpression>

namespace {

// The options in the result keep their defaults. The json flag is passed in because it decides
// where the caller shows the text.
ParsedCommandLine Fail(const QString &text, bool json)
{
    ParsedCommandLine parsed;
    parsed.outcome = ParsedCommandLine::Error;
    parsed.text = text;
    parsed.exitCode = ExitUsage;
    parsed.json = json;
    return parsed;
}

// A decimal number within lowest..highest, or nullopt.
std::optional<int> Number(const QString &text, int lowest, int highest)
{
    // Nine digits at most keep toInt() from overflowing: 999999999 still fits an int. Signs,
    // blanks and an empty value do not match, while leading zeros do, so "007" is 7.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int value = text.toInt();
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// A whole-number option within lowest..highest. Unset: nullopt and error
// empty; a bad value: nullopt and error "--NAME VALUE is not WHAT from LOWEST to HIGHEST".
std::optional<int> BoundedOption(const QCommandLineParser &parser, const QString &option,
                                 const char *what, int lowest, int highest, QString &error)
{
    // Both failures return nullopt, so callers tell them apart by error. It is not cleared here
    // and has to be empty on entry, or an unset option would look like a bad one.
    if (!parser.isSet(option))
        return std::nullopt;
    const std::optional<int> value = Number(parser.value(option), lowest, highest);
    if (!value)
        // One pass, so that a value holding "%4" is shown as typed.
        error = QStringLiteral("--%1 %2 is not %3 from %4 to %5")
                    .arg(option, parser.value(option), QLatin1String(what), QString::number(lowest),
                         QString::number(highest));
    return value;
}

} // namespace

bool IsDottedIpv4(const QString &text)
{
    // Each number is a lone 0 or starts with 1-9, so an address has exactly one spelling. The
    // duplicate checks in this file compare text and rely on that.
    static const QRegularExpression quad(
        QStringLiteral("^(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})$"));
    const QRegularExpressionMatch match = quad.match(text);
    if (!match.hasMatch())
        return false;
    for (int i = 1; i <= 4; ++i) {
        if (match.captured(i).toInt() > 255)
            return false;
    }
    return true;
}

// Addresses are appended as the lines are read, so a false return can leave those of earlier lines
// in hosts. ParseCommandLine then discards its options as a whole.
bool ReadHostsFile(const QString &path, QStringList &hosts, QString &error)
{
    QFile file(path);
    // A hosts file is a short list; anything bigger is not one.
    constexpr qint64 kMostBytes = 64 * 1024;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("cannot read the hosts file %1: %2").arg(path, file.errorString());
        return false;
    }
    // One byte over the limit is enough to see that the file is too long, without reading the rest
    // of it.
    const QByteArray content = file.read(kMostBytes + 1);
    if (content.size() > kMostBytes) {
        error = QStringLiteral("the hosts file %1 is too long for a list of addresses").arg(path);
        return false;
    }
    int number = 0;
    for (const QString &raw : QString::fromUtf8(content).split(QLatin1Char('\n'))) {
        // Counted before the empty lines are skipped, so the number in an error is the one an
        // editor shows, starting from 1.
        ++number;
        const QString line = raw.section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        // Named by file and line: a list of many is mended where it is wrong.
        if (!IsDottedIpv4(line)) {
            error = QStringLiteral("the hosts file %1, line %2: '%3' is not an IPv4 address (four numbers 0-255, "
                                   "e.g. 192.168.1.20)")
                        .arg(path)
                        .arg(number)
                        .arg(line);
            return false;
        }
        // The list may already hold the --host addresses, so one that is given both ways is
        // refused here too, with its line number.
        if (hosts.contains(line)) {
            error = QStringLiteral("the hosts file %1, line %2: the instrument %3 is listed twice")
                        .arg(path)
                        .arg(number)
                        .arg(line);
            return false;
        }
        hosts << line;
    }
    return true;
}

// The order of the checks matters: json comes first because each refusal needs it, and the command
// is known before its options are judged. Nothing here opens the release or a device; the hosts
// file is the one file read.
ParsedCommandLine ParseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    // A single dash then works like two: -release is read as --release and not as a row of
    // one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(OptionTable::ParserOptions());
    // The names the checks below read; each is a row of the option table.
    const QString release = QStringLiteral("release"), port = QStringLiteral("port"), baud = QStringLiteral("baud"),
                  host = QStringLiteral("host"), hostsFile = QStringLiteral("hosts"),
                  maxParallel = QStringLiteral("max-parallel"), ftpPort = QStringLiteral("ftp-port"),
                  retryWait = QStringLiteral("retry-wait"), keyWait = QStringLiteral("key-wait"),
                  yes = QStringLiteral("yes"), dryRun = QStringLiteral("dry-run"),
                  skipCurrent = QStringLiteral("skip-current"), jsonOption = QStringLiteral("json"),
                  requireSignature = QStringLiteral("require-signature"), historyDb = QStringLiteral("history-db"),
                  verify = QStringLiteral("verify"), verifyTimeout = QStringLiteral("verify-timeout"),
                  log = QStringLiteral("log"), subnet = QStringLiteral("subnet"),
                  commandPort = QStringLiteral("command-port"), timeout = QStringLiteral("timeout"),
                  hostsFileOut = QStringLiteral("hosts-file"), watch = QStringLiteral("watch");
    // parse() reports an error by its return value, where process() would print it and end the
    // program itself.
    const bool parsedWell = parser.parse(arguments);
    QStringList positional = parser.positionalArguments();
    const QString command = positional.value(0);
    // identify and history write tables, not an event stream: their refusals go to stderr.
    const bool json = arguments.mid(1).contains(QStringLiteral("--json")) && command != QLatin1String("identify")
        && command != QLatin1String("history");
    if (!parsedWell)
        return Fail(OptionTable::ParseError(parser, command), json);

    ParsedCommandLine parsed;
    parsed.json = json;
    // Comes before the command is checked, so --help works with no command or an unknown one and
    // then gives the general text. If both options are given, help wins.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
        const bool help = parser.isSet(QStringLiteral("help"));
        parsed.outcome = help ? ParsedCommandLine::Help : ParsedCommandLine::Version;
        parsed.text = !help ? VersionText() : OptionTable::FindCommand(command) ? CommandHelpText(command) : HelpText();
        parsed.exitCode = ExitUpdated;
        return parsed;
    }

    if (positional.isEmpty())
        return Fail(QStringLiteral("no command given: use %1 (see --help)").arg(OptionTable::CommandList()), json);
    CliOptions &options = parsed.options;
    static const QHash<QString, CliCommand> commands{
        {QStringLiteral("check"), CliCommand::Check},       {QStringLiteral("serial"), CliCommand::Serial},
        {QStringLiteral("lan"), CliCommand::Lan},           {QStringLiteral("seal"), CliCommand::Seal},
        {QStringLiteral("ports"), CliCommand::Ports},       {QStringLiteral("discover"), CliCommand::Discover},
        {QStringLiteral("identify"), CliCommand::Identify}, {QStringLiteral("history"), CliCommand::History}};
    // A command has to be in both the map and the option table. A new one that is added to only
    // one of them is refused as unknown.
    if (!commands.contains(command) || !OptionTable::FindCommand(command))
        return Fail(QStringLiteral("unknown command '%1': use %2").arg(command, OptionTable::CommandList()), json);
    options.command = commands.value(command);
    // seal names its folder: "seal DIR".
    if (options.command == CliCommand::Seal) {
        if (positional.size() < 2 || positional.at(1).isEmpty())
            return Fail(QStringLiteral("seal needs the release folder: tavrin-update seal DIR"), json);
        options.release = positional.at(1);
        // With the folder taken out, the next check treats all commands alike: "seal DIR more"
        // leaves "seal more", and "more" is refused.
        positional.removeAt(1);
    }
    if (positional.size() > 1)
        return Fail(QStringLiteral("unexpected argument '%1'").arg(positional.at(1)), json);

    // Which options the command takes, and which of them it takes more than once.
    const QStringList given = parser.optionNames();
    for (const QString &name : OptionTable::NamesFor(QString())) {
        if (!parser.isSet(name))
            continue;
        // The entry is looked up by command and name together, so the same option can be
        // repeatable for one command and single for another.
        const OptionEntry *entry = OptionTable::Find(command, name);
        if (!entry)
            return Fail(QStringLiteral("--%1 does not apply to %2").arg(name, command), json);
        if (!entry->repeatable && given.count(name) > 1)
            return Fail(QStringLiteral("--%1 given more than once").arg(name), json);
    }
    // identify and history read their own values.
    if (options.command == CliCommand::Identify || options.command == CliCommand::History) {
        // Only the command is filled in. RunCommandLine hands these two the raw arguments, so an
        // option checked above still has to be read by them.
        parsed.outcome = ParsedCommandLine::Run;
        return parsed;
    }

    options.json = parser.isSet(jsonOption);
    options.yes = parser.isSet(yes);
    options.dryRun = parser.isSet(dryRun);
    options.skipCurrent = parser.isSet(skipCurrent);
    options.watch = parser.isSet(watch);
    if (options.watch) {
        // A station updates what appears: no list of instruments, no plan only, one transcript each.
        const QString &listing = options.command == CliCommand::Serial ? port
            : parser.isSet(host)                                       ? host
                                                                       : hostsFile;
        if (parser.isSet(listing))
            return Fail(QStringLiteral("--%1 does not go with --watch: the station updates each instrument as it "
                                       "appears")
                            .arg(listing),
                        json);
        if (parser.isSet(dryRun))
            return Fail(QStringLiteral("--dry-run does not go with --watch: the station updates what appears"), json);
        if (parser.isSet(log))
            return Fail(QStringLiteral("--log names one transcript: with --watch each instrument gets its own"), json);
        if (options.command == CliCommand::Lan && !parser.isSet(subnet))
            return Fail(QStringLiteral("lan --watch needs --subnet CIDR (the subnet to watch, e.g. 192.168.1.0/24)"),
                        json);
        // An instrument that comes back after its update is left alone.
        options.skipCurrent = true;
        // A default that --max-parallel replaces further down, so it has to be set before that
        // option is read.
        options.maxParallel = CliOptions::kDefaultStationParallel;
    } else if (options.command == CliCommand::Lan && parser.isSet(subnet)) {
        return Fail(QStringLiteral("--subnet goes with --watch on lan (lan --watch --subnet CIDR)"), json);
    }
    options.historyDb = parser.value(historyDb);
    // Either option turns the proof on: --verify alone waits 600 seconds, and --verify-timeout 90
    // alone waits 90. The range starts at 1 because 0 in verifySeconds means no proof.
    if (parser.isSet(verify) || parser.isSet(verifyTimeout)) {
        options.verifySeconds = CliOptions::kDefaultVerifyWait;
        if (parser.isSet(verifyTimeout)) {
            QString problem;
            const auto value = BoundedOption(parser, verifyTimeout, "a number of seconds", 1, 86400, problem);
            if (!value)
                return Fail(problem, json);
            options.verifySeconds = *value;
        }
    }
    options.requireSignature = parser.isSet(requireSignature);
    // For seal the folder was taken from the arguments above, and reading --release here would
    // overwrite it.
    if (options.command != CliCommand::Seal)
        options.release = parser.value(release);
    options.logFile = parser.value(log);
    // An empty value is refused when the option was given, because later an empty release means
    // the folder of the executable and an empty log file means a new transcript.
    if (parser.isSet(release) && options.release.isEmpty())
        return Fail(QStringLiteral("--release needs a folder"), json);
    if (parser.isSet(log) && options.logFile.isEmpty())
        return Fail(QStringLiteral("--log needs a file name"), json);

    // Shared by the range checks below. Each bad value returns at once, so it is still empty when
    // the next option is read.
    QString error;
    if (const auto value = BoundedOption(parser, maxParallel, "a number", 1, CliOptions::kMaxInstruments, error))
        options.maxParallel = *value;
    else if (!error.isEmpty())
        return Fail(error, json);

    if (options.command == CliCommand::Serial) {
        // A station takes its ports as they appear.
        if (!options.watch && !parser.isSet(port))
            return Fail(QStringLiteral("serial needs --port DEV (e.g. /dev/ttyUSB0)"), json);
        options.ports = parser.values(port);
        // Catches --port "" as well, since a null and an empty QString compare equal.
        if (options.ports.contains(QString()))
            return Fail(QStringLiteral("--port needs a device path"), json);
        if (parser.isSet(baud)) {
            const std::optional<int> value = Number(parser.value(baud), 1, 4'000'000);
            // Normalise() serves as the test: a rate that it gives back changed is not supported.
            // The limit of 4,000,000 only bounds what is passed to it.
            if (!value || SerialLine::Normalise(*value, 8, 0, 0).baudRate != *value)
                return Fail(QStringLiteral("--baud %1 is not a baud rate the serial line supports")
                                .arg(parser.value(baud)),
                            json);
            options.baud = *value;
        }
        // 0 is allowed and means to wait for ever, so it must not be treated as unset.
        if (const auto value = BoundedOption(parser, keyWait, "a number of seconds", 0, CliOptions::kMaxKeyWait, error))
            options.keyWaitSeconds = *value;
        else if (!error.isEmpty())
            return Fail(error, json);
    } else if (options.command == CliCommand::Lan) {
        if (options.watch) {
            // A station watches its subnets instead of a list.
            options.subnets = parser.values(subnet);
            // Parsed only to check the form; the options keep the text as it was typed. The watch
            // checks above have made sure that --subnet was given.
            for (const QString &text : std::as_const(options.subnets)) {
                if (!Ipv4Subnet::Parse(text, error))
                    return Fail(error, json);
            }
        } else if (!parser.isSet(host) && !parser.isSet(hostsFile)) {
            return Fail(QStringLiteral("lan needs --host ADDR (the instrument's IPv4 address)"), json);
        }
        // Goes before the hosts file is read, which appends to this list.
        options.hosts = parser.values(host);
        if (parser.isSet(hostsFile)) {
            QString error;
            if (!ReadHostsFile(parser.value(hostsFile), options.hosts, error))
                return Fail(error, json);
            // Reached when the file holds only remarks or empty lines and no --host was given;
            // with one, such a file is accepted.
            if (options.hosts.isEmpty())
                return Fail(QStringLiteral("the hosts file %1 lists no address").arg(parser.value(hostsFile)), json);
        }
        // Lines of the hosts file have passed both checks already; this pass is for the --host
        // values, which nothing has checked so far.
        QSet<QString> seen;
        for (const QString &address : std::as_const(options.hosts)) {
            if (!IsDottedIpv4(address))
                return Fail(QStringLiteral("--host %1 is not an IPv4 address (four numbers 0-255, e.g. 192.168.1.20)")
                                .arg(address),
                            json);
            // The file server tells instruments apart by their address.
            if (seen.contains(address))
                return Fail(QStringLiteral("the instrument %1 is listed twice").arg(address), json);
            seen.insert(address);
        }
        // --port and --command-port name the same port here; two different ones are a slip.
        std::optional<int> named;
        // Each name is checked on its own and then against the one before: --port 5000 with
        // --command-port 5000 is accepted, with 5001 it is refused. If neither is given, the
        // default 49200 stays.
        for (const QString &name : {port, commandPort}) {
            const auto value = BoundedOption(parser, name, "a port number", 1024, 65535, error);
            if (!error.isEmpty())
                return Fail(error, json);
            if (value && named && *value != *named)
                return Fail(QStringLiteral("--port %1 and --command-port %2 name two different command ports: give one")
                                .arg(parser.value(port), parser.value(commandPort)),
                            json);
            if (value)
                named = value;
        }
        options.tcpPort = named.value_or(CliOptions::kDefaultTcpPort);
        // Left unset when not given, which is different from any number: the file server then uses
        // its own default.
        if (const auto value = BoundedOption(parser, ftpPort, "a port number", 1, 65535, error))
            options.ftpPort = *value;
        else if (!error.isEmpty())
            return Fail(error, json);
        if (const auto value = BoundedOption(parser, retryWait, "a number of seconds", 0, CliOptions::kMaxRetryWait, error))
            options.retryWaitSeconds = *value;
        else if (!error.isEmpty())
            return Fail(error, json);
    } else if (options.command == CliCommand::Discover) {
        // An empty list is valid here, unlike for lan --watch, and means the PC's own subnets.
        options.subnets = parser.values(subnet);
        for (const QString &text : std::as_const(options.subnets)) {
            if (!Ipv4Subnet::Parse(text, error))
                return Fail(error, json);
        }
        // The range starts at 1 here, while lan takes command ports from 1024 up.
        if (const auto value = BoundedOption(parser, commandPort, "a port number", 1, 65535, error))
            options.tcpPort = *value;
        else if (!error.isEmpty())
            return Fail(error, json);
        if (const auto value = BoundedOption(parser, timeout, "a number of milliseconds", 50, 60000, error))
            options.discoverTimeoutMs = *value;
        else if (!error.isEmpty())
            return Fail(error, json);
        options.hostsFileOut = parser.value(hostsFileOut);
        if (parser.isSet(hostsFileOut) && options.hostsFileOut.isEmpty())
            return Fail(QStringLiteral("--hosts-file needs a file name"), json);
        if (parser.isSet(hostsFileOut) && options.json)
            return Fail(QStringLiteral("--hosts-file and --json do not go together"), json);
    }
    const QStringList instruments = options.Instruments();
    // Counts --host and --hosts together, so 30 and 3 make 33 and are refused. With --watch the
    // list is empty, because the listing options were refused above, and both checks pass.
    if (instruments.size() > CliOptions::kMaxInstruments)
        return Fail(QStringLiteral("%1 instruments listed; one run updates at most %2")
                        .arg(instruments.size())
                        .arg(CliOptions::kMaxInstruments),
                    json);
    // Each instrument writes its own transcript; one file cannot hold them all.
    if (instruments.size() > 1 && !options.logFile.isEmpty())
        return Fail(QStringLiteral("--log names one transcript: with several instruments each gets its own"), json);
    parsed.outcome = ParsedCommandLine::Run;
    return parsed;
}

ReleasePolicy ReleasePolicyFor(const CliOptions &options)
{
    ReleasePolicy policy = ReleasePolicy::FromEnvironment();
    // Joined with "or", so the command line can add the demand for a signature but cannot lift one
    // the environment makes.
    policy.requireSignature = policy.requireSignature || options.requireSignature;
    return policy;
}
