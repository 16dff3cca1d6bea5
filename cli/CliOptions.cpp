#include "cli/CliOptions.h"

#include "cli/ExitCodes.h"
#include "release/ReleaseVerification.h"
#include "cli/Ipv4Subnet.h"
#include "link/SerialLine.h"

#include <QCommandLineParser>
#include <QFile>
#include <QSet>
#include <QRegularExpression>

namespace {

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
std::optional<int> BoundedOption(const QCommandLineParser &parser, const QCommandLineOption &option,
                                 const char *what, int lowest, int highest, QString &error)
{
    if (!parser.isSet(option))
        return std::nullopt;
    const std::optional<int> value = Number(parser.value(option), lowest, highest);
    if (!value)
        // One pass, so that a value holding "%4" is shown as typed.
        error = QStringLiteral("--%1 %2 is not %3 from %4 to %5")
                    .arg(option.names().first(), parser.value(option), QLatin1String(what), QString::number(lowest),
                         QString::number(highest));
    return value;
}

} // namespace

bool IsDottedIpv4(const QString &text)
{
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

bool ReadHostsFile(const QString &path, QStringList &hosts, QString &error)
{
    QFile file(path);
    // A hosts file is a short list; anything bigger is not one.
    constexpr qint64 kMostBytes = 64 * 1024;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("cannot read the hosts file %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray content = file.read(kMostBytes + 1);
    if (content.size() > kMostBytes) {
        error = QStringLiteral("the hosts file %1 is too long for a list of addresses").arg(path);
        return false;
    }
    int number = 0;
    for (const QString &raw : QString::fromUtf8(content).split(QLatin1Char('\n'))) {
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

QString VersionText()
{
    return QStringLiteral("tavrin-update " TAVRIN_VERSION "\n");
}

QString HelpText()
{
    return QStringLiteral(
        "Usage: tavrin-update check [--release DIR] [--require-signature] [--json]\n"
        "       tavrin-update seal DIR [--json]\n"
        "       tavrin-update serial --port DEV [--port DEV ...] [--baud N] [--key-wait SECONDS]\n"
        "                            [--release DIR] [--yes] [--dry-run] [--max-parallel N]\n"
        "                            [--skip-current] [--require-signature] [--json] [--log FILE]\n"
        "       tavrin-update lan --host ADDR [--host ADDR ...] [--hosts FILE] [--port N]\n"
        "                         [--ftp-port N] [--retry-wait SECONDS] [--release DIR] [--yes]\n"
        "                         [--dry-run] [--max-parallel N] [--skip-current] [--require-signature]\n"
        "                         [--json] [--log FILE]\n"
        "       tavrin-update serial --watch [--baud N] [--key-wait SECONDS] [--release DIR] [--yes]\n"
        "                            [--max-parallel N] [--verify] [--require-signature] [--json]\n"
        "       tavrin-update lan --watch --subnet CIDR [--subnet CIDR ...] [--port N] [--ftp-port N]\n"
        "                         [--retry-wait SECONDS] [--release DIR] [--max-parallel N] [--verify]\n"
        "                         [--require-signature] [--json]\n"
        "       tavrin-update identify (--host ADDR ... | --hosts FILE | --port DEV ...)\n"
        "                              [--command-port N] [--baud N] [--release DIR] [--json | --csv]\n"
        "       tavrin-update history [--serial SN] [--model M] [--since DATE] [--limit N]\n"
        "                             [--json | --csv] [--history-db URL]\n"
        "       tavrin-update ports [--json]\n"
        "       tavrin-update discover [--subnet CIDR ...] [--command-port N] [--timeout MS]\n"
        "                              [--release DIR] [--json | --hosts-file FILE]\n"
        "\n"
        "Loads a firmware release into a Tavrin instrument without a window.\n"
        "\n"
        "Commands:\n"
        "  check              check the release: model, version, each file with its\n"
        "                     size and SHA-256, the image each hardware id selects, and\n"
        "                     the manifest (SHA256SUMS) and its signature\n"
        "  seal DIR           write DIR/SHA256SUMS for the release in DIR (then sign it:\n"
        "                     minisign -Sm DIR/SHA256SUMS)\n"
        "  serial             update over an RS-232 line\n"
        "  lan                update over Ethernet; the instrument fetches the files\n"
        "                     from the program's FTP server\n"
        "  identify           ask instruments who they are (*IDN? and the hardware id,\n"
        "                     nothing else); exit 3 when any did not answer\n"
        "  history            the recorded updates, newest first ($XDG_STATE_HOME/\n"
        "                     tavrin-update/history.sqlite, or TAVRIN_HISTORY_DB /\n"
        "                     --history-db: a path or postgresql://user@host/db)\n"
        "  ports              list the serial ports present: device, by-id name, kind,\n"
        "                     USB ids, maker, product, serial number and the COM button\n"
        "                     of the dialog that opens it\n"
        "  discover           find instruments on the LAN: ask \"*IDN?\" on the command\n"
        "                     port of every address of the PC's subnets (or --subnet)\n"
        "\n"
        "Options:\n"
        "  --release DIR      the release folder (version.txt and Update); default:\n"
        "                     the folder of this program\n"
        "  --port DEV         serial: the device, e.g. /dev/ttyUSB0 or /dev/serial/by-id/...,\n"
        "                     or usb:VID:PID[:SERIAL] for the one USB port with those ids\n"
        "                     (see ports); repeat it to update several instruments at once\n"
        "  --baud N           serial: the line's baud rate (default 57600)\n"
        "  --key-wait SECONDS\n"
        "                     serial: after \"Press any key on the Tavrin to start update\",\n"
        "                     how long the instrument has to ask for its first file before\n"
        "                     the update fails, 0-86400 (default 600; 0 waits for ever, as\n"
        "                     the dialog does)\n"
        "  --host ADDR        lan: the instrument's IPv4 address; repeat it to update several\n"
        "                     instruments at once from one file server\n"
        "  --hosts FILE       lan: more addresses, one a line ('#' starts a comment)\n"
        "  --max-parallel N   with several instruments: how many at a time, 1-32 (default:\n"
        "                     all listed; with --watch 8); the rest wait their turn\n"
        "  --watch            a station: keep running and update each instrument as it\n"
        "                     appears (serial: a port plugged in; lan: an address of the\n"
        "                     --subnet that starts answering *IDN?), each once, with\n"
        "                     --skip-current; SIGINT, SIGTERM or SIGHUP ends it with the\n"
        "                     summary (exit 0 when every instrument seen was updated or\n"
        "                     current, 1 otherwise)\n"
        "  --port N           lan: the instrument's command port, 1024-65535 (default 49200)\n"
        "  --ftp-port N       lan: the port of the FTP server, 1-65535 (default 21, or\n"
        "                     TAVRIN_FTP_PORT); the instrument itself connects to 21\n"
        "  --retry-wait SECONDS\n"
        "                     lan: after a stall, how long the instrument has to start\n"
        "                     fetching again before its update fails, 0-86400 (default\n"
        "                     300; 0 waits for ever, as the dialog does)\n"
        "  --yes              answer the serial update's question (it can take up to\n"
        "                     40 minutes) with yes; needed when stdin is not a terminal\n"
        "  --dry-run          identify the instrument, choose the image, check the\n"
        "                     package and print the plan; send no update command\n"
        "  --skip-current     leave an instrument alone that already runs the release's\n"
        "                     version (its *IDN? firmware field against version.txt):\n"
        "                     outcome current, exit 0, no update command sent\n"
        "  --verify           serial, lan: after the update, wait for the instrument to\n"
        "                     come back and check that it runs the release's version\n"
        "                     (exit 6: another version, 7: it did not come back)\n"
        "  --verify-timeout SECONDS\n"
        "                     how long --verify waits (default 600)\n"
        "  --history-db URL   serial, lan: record the update in this history (a path or\n"
        "                     postgresql://user@host/db; default TAVRIN_HISTORY_DB, else\n"
        "                     the SQLite file in the state folder)\n"
        "  --require-signature\n"
        "                     refuse a release without SHA256SUMS.minisig by a trusted\n"
        "                     key (also TAVRIN_REQUIRE_SIGNATURE=1)\n"
        "  --subnet CIDR      discover: search this subnet, e.g. 192.168.1.0/24, at most\n"
        "                     /16; repeat it for more (default: the PC's own subnets);\n"
        "                     lan --watch: the subnets the station watches\n"
        "  --command-port N   discover: the instruments' command port (default 49200)\n"
        "  --timeout MS       discover: how long each address has to answer, 50-60000\n"
        "                     (default 1000)\n"
        "  --hosts-file FILE  discover: write the compatible instruments' addresses to\n"
        "                     FILE in the form lan --hosts reads\n"
        "  --json             one JSON object per line on stdout, nothing else\n"
        "  --log FILE         write the transcript to FILE (default: a new file in\n"
        "                     $XDG_STATE_HOME/tavrin-update/transcripts); one instrument only\n"
        "  -h, --help         show this text\n"
        "  --version          show the program's version\n"
        "\n"
        "Exit status:\n"
        "  0    updated (check: the release is complete); with several instruments: all\n"
        "  1    the update failed after it began; with several: any instrument not updated\n"
        "       (discover: 0 when an instrument answered, 3 when none did)\n"
        "  2    bad arguments, or the release is missing, incomplete, damaged or\n"
        "       (as required) not signed\n"
        "  3    the instrument did not answer or could not be reached\n"
        "  4    the instrument refused the release as incompatible\n"
        "  5    the file server could not start\n"
        "  6    --verify: the instrument came back running another version\n"
        "  7    --verify: the instrument did not come back in time\n"
        "  130  interrupted (SIGINT, SIGTERM or SIGHUP)\n");
}

ParsedCommandLine ParseCommandLine(const QStringList &arguments)
{
    const bool json = arguments.mid(1).contains(QStringLiteral("--json"));
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption release(QStringLiteral("release"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("DEV|N"));
    const QCommandLineOption baud(QStringLiteral("baud"), QString(), QStringLiteral("N"));
    const QCommandLineOption host(QStringLiteral("host"), QString(), QStringLiteral("ADDR"));
    const QCommandLineOption hostsFile(QStringLiteral("hosts"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption maxParallel(QStringLiteral("max-parallel"), QString(), QStringLiteral("N"));
    const QCommandLineOption ftpPort(QStringLiteral("ftp-port"), QString(), QStringLiteral("N"));
    const QCommandLineOption retryWait(QStringLiteral("retry-wait"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption keyWait(QStringLiteral("key-wait"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption yes(QStringLiteral("yes"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"));
    const QCommandLineOption skipCurrent(QStringLiteral("skip-current"));
    const QCommandLineOption jsonOption(QStringLiteral("json"));
    const QCommandLineOption requireSignature(QStringLiteral("require-signature"));
    const QCommandLineOption historyDb(QStringLiteral("history-db"), QString(), QStringLiteral("URL"));
    const QCommandLineOption verify(QStringLiteral("verify"));
    const QCommandLineOption verifyTimeout(QStringLiteral("verify-timeout"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption log(QStringLiteral("log"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption subnet(QStringLiteral("subnet"), QString(), QStringLiteral("CIDR"));
    const QCommandLineOption commandPort(QStringLiteral("command-port"), QString(), QStringLiteral("N"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QString(), QStringLiteral("MS"));
    const QCommandLineOption hostsFileOut(QStringLiteral("hosts-file"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption watch(QStringLiteral("watch"));
    parser.addOptions({watch, release, port, baud, host, hostsFile, maxParallel, ftpPort, retryWait, keyWait, yes, dryRun,
                       skipCurrent, jsonOption, log, requireSignature, historyDb, verify, verifyTimeout, help, version, subnet, commandPort,
                       timeout, hostsFileOut});
    if (!parser.parse(arguments))
        return Fail(parser.errorText(), json);

    ParsedCommandLine parsed;
    parsed.json = json;
    if (parser.isSet(help) || parser.isSet(version)) {
        parsed.outcome = parser.isSet(help) ? ParsedCommandLine::Help : ParsedCommandLine::Version;
        parsed.text = parser.isSet(help) ? HelpText() : VersionText();
        parsed.exitCode = ExitUpdated;
        return parsed;
    }

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return Fail(QStringLiteral("no command given: use check, seal, serial, lan, ports or discover (see --help)"), json);
    CliOptions &options = parsed.options;
    const QString &command = positional.first();
    if (command == QLatin1String("check"))
        options.command = CliCommand::Check;
    else if (command == QLatin1String("serial"))
        options.command = CliCommand::Serial;
    else if (command == QLatin1String("lan"))
        options.command = CliCommand::Lan;
    else if (command == QLatin1String("seal"))
        options.command = CliCommand::Seal;
    else if (command == QLatin1String("ports"))
        options.command = CliCommand::Ports;
    else if (command == QLatin1String("discover"))
        options.command = CliCommand::Discover;
    else
        return Fail(QStringLiteral("unknown command '%1': use check, seal, serial, lan, ports or discover").arg(command),
                    json);
    // seal names its folder: "seal DIR".
    if (options.command == CliCommand::Seal) {
        if (positional.size() < 2 || positional.at(1).isEmpty())
            return Fail(QStringLiteral("seal needs the release folder: tavrin-update seal DIR"), json);
        options.release = positional.at(1);
        positional.removeAt(1);
    }
    if (positional.size() > 1)
        return Fail(QStringLiteral("unexpected argument '%1'").arg(positional.at(1)), json);

    // Which options each command takes.
    const QList<const QCommandLineOption *> applicable =
        options.command == CliCommand::Check    ? QList<const QCommandLineOption *>{&release, &requireSignature, &jsonOption}
        : options.command == CliCommand::Seal   ? QList<const QCommandLineOption *>{&jsonOption}
        : options.command == CliCommand::Serial ? QList<const QCommandLineOption *>{&release, &port, &baud, &keyWait, &yes, &dryRun, &skipCurrent, &jsonOption, &log, &maxParallel, &requireSignature, &historyDb, &verify, &verifyTimeout, &watch}
        : options.command == CliCommand::Ports  ? QList<const QCommandLineOption *>{&jsonOption}
        : options.command == CliCommand::Discover
            ? QList<const QCommandLineOption *>{&release, &subnet, &commandPort, &timeout, &jsonOption, &hostsFileOut}
            : QList<const QCommandLineOption *>{&release, &port, &host, &hostsFile, &maxParallel, &ftpPort, &retryWait, &yes, &dryRun, &skipCurrent, &jsonOption, &log, &requireSignature, &historyDb, &verify, &verifyTimeout, &watch, &subnet};
    // --host lists the instruments, and so does --port on the serial road.
    const QCommandLineOption *listed = options.command == CliCommand::Serial ? &port : &host;
    for (const QCommandLineOption *option :
         {&release, &port, &baud, &host, &hostsFile, &maxParallel, &ftpPort, &retryWait, &keyWait, &yes, &dryRun, &skipCurrent, &log,
          &requireSignature, &subnet, &commandPort, &timeout, &hostsFileOut, &watch}) {
        const QString name = option->names().first();
        if (parser.isSet(*option) && !applicable.contains(option))
            return Fail(QStringLiteral("--%1 does not apply to %2").arg(name, command), json);
        if (option != listed && option != &subnet && parser.values(*option).size() > 1)
            return Fail(QStringLiteral("--%1 given more than once").arg(name), json);
    }

    options.json = parser.isSet(jsonOption);
    options.yes = parser.isSet(yes);
    options.dryRun = parser.isSet(dryRun);
    options.skipCurrent = parser.isSet(skipCurrent);
    options.watch = parser.isSet(watch);
    if (options.watch) {
        // A station updates what appears: no list of instruments, no plan only, one transcript each.
        const QCommandLineOption *listing = options.command == CliCommand::Serial ? &port
            : parser.isSet(host)                                                  ? &host
                                                                                  : &hostsFile;
        if (parser.isSet(*listing))
            return Fail(QStringLiteral("--%1 does not go with --watch: the station updates each instrument as it "
                                       "appears")
                            .arg(listing->names().first()),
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
        options.maxParallel = CliOptions::kDefaultStationParallel;
    } else if (options.command == CliCommand::Lan && parser.isSet(subnet)) {
        return Fail(QStringLiteral("--subnet goes with --watch on lan (lan --watch --subnet CIDR)"), json);
    }
    options.historyDb = parser.value(historyDb);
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
    if (options.command != CliCommand::Seal)
        options.release = parser.value(release);
    options.logFile = parser.value(log);
    if (parser.isSet(release) && options.release.isEmpty())
        return Fail(QStringLiteral("--release needs a folder"), json);
    if (parser.isSet(log) && options.logFile.isEmpty())
        return Fail(QStringLiteral("--log needs a file name"), json);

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
        if (options.ports.contains(QString()))
            return Fail(QStringLiteral("--port needs a device path"), json);
        if (parser.isSet(baud)) {
            const std::optional<int> value = Number(parser.value(baud), 1, 4'000'000);
            if (!value || SerialLine::Normalise(*value, 8, 0, 0).baudRate != *value)
                return Fail(QStringLiteral("--baud %1 is not a baud rate the serial line supports")
                                .arg(parser.value(baud)),
                            json);
            options.baud = *value;
        }
        if (const auto value = BoundedOption(parser, keyWait, "a number of seconds", 0, CliOptions::kMaxKeyWait, error))
            options.keyWaitSeconds = *value;
        else if (!error.isEmpty())
            return Fail(error, json);
    } else if (options.command == CliCommand::Lan) {
        if (options.watch) {
            // A station watches its subnets instead of a list.
            options.subnets = parser.values(subnet);
            for (const QString &text : std::as_const(options.subnets)) {
                if (!Ipv4Subnet::Parse(text, error))
                    return Fail(error, json);
            }
        } else if (!parser.isSet(host) && !parser.isSet(hostsFile)) {
            return Fail(QStringLiteral("lan needs --host ADDR (the instrument's IPv4 address)"), json);
        }
        options.hosts = parser.values(host);
        if (parser.isSet(hostsFile)) {
            QString error;
            if (!ReadHostsFile(parser.value(hostsFile), options.hosts, error))
                return Fail(error, json);
            if (options.hosts.isEmpty())
                return Fail(QStringLiteral("the hosts file %1 lists no address").arg(parser.value(hostsFile)), json);
        }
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
        if (const auto value = BoundedOption(parser, port, "a port number", 1024, 65535, error))
            options.tcpPort = *value;
        else if (!error.isEmpty())
            return Fail(error, json);
        if (const auto value = BoundedOption(parser, ftpPort, "a port number", 1, 65535, error))
            options.ftpPort = *value;
        else if (!error.isEmpty())
            return Fail(error, json);
        if (const auto value = BoundedOption(parser, retryWait, "a number of seconds", 0, CliOptions::kMaxRetryWait, error))
            options.retryWaitSeconds = *value;
        else if (!error.isEmpty())
            return Fail(error, json);
    } else if (options.command == CliCommand::Discover) {
        options.subnets = parser.values(subnet);
        for (const QString &text : std::as_const(options.subnets)) {
            if (!Ipv4Subnet::Parse(text, error))
                return Fail(error, json);
        }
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
    policy.requireSignature = policy.requireSignature || options.requireSignature;
    return policy;
}
