#pragma once
#include "cli/HelpText.h"

#include <QString>
#include <QStringList>

#include <optional>

enum class CliCommand { Check, Serial, Lan, Seal, Ports, Discover, Identify, History };

struct ReleasePolicy;

// What the command line asked for. Lists hold the instruments: several
// --port/--host (or --hosts FILE) update that many instruments at once.
struct CliOptions
{
    static constexpr int kDefaultBaud = 57600;
    static constexpr int kDefaultTcpPort = 49200;
    static constexpr int kMaxInstruments = 32; // one run; also the most at a time
    // LAN: after a stall, seconds the instrument has to fetch again. As long as
    // the file server's idle time-out, which drops a silent instrument's session.
    static constexpr int kDefaultRetryWait = 300;
    static constexpr int kMaxRetryWait = 86400;
    // Serial: seconds the instrument has to ask for its first file after
    // "Press any key" before the update fails; unattended runs must end.
    static constexpr int kDefaultKeyWait = 600;
    static constexpr int kMaxKeyWait = 86400;
    // A station (--watch): instruments updated at a time unless --max-parallel says.
    static constexpr int kDefaultStationParallel = 8;
    // discover: how long one address has to connect and answer "*IDN?".
    static constexpr int kDefaultDiscoverTimeoutMs = 1000;

    CliCommand command = CliCommand::Check;
    QString release;       // empty: the release beside the executable
    QStringList ports;     // serial: device paths
    int baud = kDefaultBaud;
    QStringList hosts;     // lan: IPv4 addresses
    int tcpPort = kDefaultTcpPort;
    std::optional<int> ftpPort; // unset: the file server's own default
    bool yes = false;
    bool dryRun = false;
    bool skipCurrent = false; // an instrument that already runs the release's version is left alone
    bool json = false;
    QString logFile;       // empty: a new transcript in the state folder
    int maxParallel = 0;   // instruments updated at a time; 0: all listed
    int retryWaitSeconds = kDefaultRetryWait; // lan; 0: wait for ever, as the dialog does
    int keyWaitSeconds = kDefaultKeyWait;     // serial; 0: wait for ever, as the dialog does
    bool requireSignature = false; // or TAVRIN_REQUIRE_SIGNATURE=1
    int verifySeconds = 0;  // serial, lan: --verify waits this long for the instrument to come back; 0: no proof
    static constexpr int kDefaultVerifyWait = 600;
    QString historyDb;     // serial, lan: the update history (a path or postgresql://...); "" TAVRIN_HISTORY_DB or the default
    bool watch = false;    // serial, lan: a station that updates each instrument as it appears
    QStringList subnets;   // discover: CIDR subnets as given, empty: the PC's own; lan --watch: the ones watched
    int discoverTimeoutMs = kDefaultDiscoverTimeoutMs;
    QString hostsFileOut;  // discover: write the compatible addresses here

    QStringList Instruments() const { return command == CliCommand::Serial ? ports : hosts; }
};

// The outcome of parsing: run with the options, or print a text and exit.
struct ParsedCommandLine
{
    enum Outcome { Run, Help, Version, Error };
    Outcome outcome = Error;
    CliOptions options;
    QString text;    // help or version text (stdout), or the error line (stderr)
    int exitCode = 0;
    bool json = false; // --json was given: errors go into the event stream
};

// arguments: argv including the program name. Checks the form of every value
// (numbers, ranges, IPv4 addresses, which options fit which command); what
// needs the file system (devices, the release) is checked by InputChecks.
ParsedCommandLine ParseCommandLine(const QStringList &arguments);

// The release policy of the environment, with --require-signature added.
ReleasePolicy ReleasePolicyFor(const CliOptions &options);

// An IPv4 address in dotted-quad form (no leading zeros, no host names).
bool IsDottedIpv4(const QString &text);

// The addresses of a hosts file, appended to hosts: one a line; blanks around
// them, empty lines and everything from '#' on are ignored. False with a
// reason when it cannot be read, or naming the line that holds no IPv4
// address or one already in hosts.
bool ReadHostsFile(const QString &path, QStringList &hosts, QString &error);
