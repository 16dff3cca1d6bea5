/*
 * Asks a list of instruments, over TCP or serial lines, who they are and prints one row for each,
 * optionally compared with a release. RunIdentifyCommand first checks all its input and builds one
 * list of Targets. Worker threads then call Ask for each target and store the Answer at the same
 * index. Once all the workers have ended, the answers are formatted and written in the order of
 * the targets, whichever instrument replied first. Failures of single instruments travel in
 * Answer::error and do not stop the others.
 */
#include "cli/commands/IdentifyCommand.h"

#include "link/CPort.h"
#include "cli/CliOptions.h"
#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"
#include "cli/InputChecks.h"
#include "cli/OptionTable.h"
#include "cli/output/HumanText.h"
#include "instrument/InstrumentDialogue.h"
#include "instrument/InstrumentIdentity.h"
#include "release/PackageFiles.h"
#include "cli/output/RecordTable.h"
#include "release/ReleaseVersion.h"
#include "link/SerialLine.h"

#include <QCommandLineParser>
#include <QIODevice>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kAtOnce = 8;
// These bound how long a dead instrument holds up a worker. With 20 hosts that let the connection
// time out, 8 at once make three rounds, so about 15 seconds.
constexpr int kConnectMs = 5000;
constexpr int kReplyMs = 3000;

// The serial flag decides in Ask whether name is opened as a device or connected to as an address.
struct Target
{
    QString name; // address or device
    bool serial = false;
};

// An empty error is what marks an instrument as answered. The identity can be filled even when
// error is set: that happens when the port fails during the hardware-id question.
struct Answer
{
    InstrumentIdentity identity;
    QString hardwareId;
    QString error;
};

int Fail(QIODevice &err, const QString &text, int code)
{
    err.write((QStringLiteral("tavrin-update: ") + HumanText::OneLine(text) + QLatin1Char('\n')).toUtf8());
    return code;
}

// The two questions the update itself asks first, with their pauses.
Answer Ask(const Target &target, int commandPort, int baud)
{
    Answer answer;
    try {
        // Each call has a port and a dialogue of its own, so the worker threads share no
        // connection.
        CPort port;
        port.SetConnectTrace(false);
        CPort::Timeouts timeouts = port.GetTimeouts();
        timeouts.connectMs = kConnectMs;
        timeouts.receiveMs = kReplyMs;
        port.SetTimeouts(timeouts);
        // The --baud check passes the same 8, 0, 0 to SerialLine::Normalise. Change them together,
        // or a rate is checked for other line settings than those opened here.
        if (target.serial)
            port.OpenSerialDevice(target.name, baud, 8, 0, 0);
        else
            port.ConnectTcp(target.name, commandPort);
        InstrumentDialogue dialogue(port);
        QByteArray identityReply;
        bool asked = false;
        // The raw identity reply is picked up through the trace, as the result of QueryModel is
        // not used. Only the first text received is kept; later ones, such as the hardware id,
        // find asked already set.
        dialogue.SetTrace([&](bool sent, const QByteArray &text) {
            if (!sent && !asked)
                identityReply = text;
            if (!sent)
                asked = true;
        });
        dialogue.QueryModel();
        // Must come after QueryModel, which is what makes the trace fill identityReply.
        answer.identity = InstrumentIdentity::Parse(identityReply);
        if (answer.identity.IsEmpty()) {
            answer.error = QStringLiteral("no answer to *IDN?");
            return answer;
        }
        // Trimming comes before the cut, so surrounding blanks do not use up the permitted length.
        // An empty hardware id is not treated as an error.
        answer.hardwareId = dialogue.QueryHardwareId().trimmed().left(InstrumentIdentity::kMaxFieldChars);
        port.Close();
    } catch (const CPortException &e) {
        // Whatever was learned before the exception stays in answer and is shown beside the error.
        answer.error = e.GetErrorMessage();
    }
    return answer;
}

} // namespace

int RunIdentifyCommand(const QStringList &arguments, QIODevice &out, QIODevice &err, const CliTerminal &terminal)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(OptionTable::ParserOptions(QStringLiteral("identify")));
    const QString host = QStringLiteral("host"), hostsFile = QStringLiteral("hosts"), port = QStringLiteral("port"),
                  commandPort = QStringLiteral("command-port"), baud = QStringLiteral("baud"),
                  release = QStringLiteral("release"), json = QStringLiteral("json"), csv = QStringLiteral("csv");
    if (!parser.parse(arguments))
        return Fail(err, OptionTable::ParseError(parser, QStringLiteral("identify")), ExitUsage);
    if (parser.positionalArguments().size() > 1)
        return Fail(err, QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().at(1)), ExitUsage);
    if (parser.isSet(json) && parser.isSet(csv))
        return Fail(err, QStringLiteral("--json and --csv exclude each other"), ExitUsage);

    QList<Target> targets;
    QStringList hosts = parser.values(host);
    if (parser.isSet(hostsFile)) {
        QString error;
        // The file is read into the list that already holds the --host values, so whatever the
        // list contains afterwards passes the same IPv4 check below.
        if (!ReadHostsFile(parser.value(hostsFile), hosts, error))
            return Fail(err, error, ExitUsage);
    }
    for (const QString &address : std::as_const(hosts)) {
        if (!IsDottedIpv4(address))
            return Fail(err, QStringLiteral("--host %1 is not an IPv4 address (four numbers 0-255, e.g. 192.168.1.20)")
                                 .arg(address),
                        ExitUsage);
        targets.append({address, false});
    }
    QStringList devices = parser.values(port);
    if (devices.contains(QString()))
        return Fail(err, QStringLiteral("--port needs a device path"), ExitUsage);
    // Runs before the devices become targets, so the names opened and shown are those it leaves in
    // the list. It also picks its own exit code.
    if (const std::optional<InputProblem> problem = ResolvePortSelectors(devices))
        return Fail(err, problem->text, problem->exitCode);
    for (const QString &device : std::as_const(devices))
        targets.append({device, true});
    if (targets.isEmpty())
        return Fail(err, QStringLiteral("identify needs --host ADDR, --hosts FILE or --port DEV"), ExitUsage);
    // Counted after hosts and devices are joined, so the limit applies to their sum.
    if (targets.size() > CliOptions::kMaxInstruments)
        return Fail(err, QStringLiteral("%1 instruments listed; one run asks at most %2")
                             .arg(targets.size())
                             .arg(CliOptions::kMaxInstruments),
                    ExitUsage);

    int tcpPort = CliOptions::kDefaultTcpPort;
    if (parser.isSet(commandPort)) {
        bool ok = false;
        tcpPort = parser.value(commandPort).toInt(&ok);
        if (!ok || tcpPort < 1 || tcpPort > 65535)
            return Fail(err, QStringLiteral("--command-port %1 is not a port number from 1 to 65535")
                                 .arg(parser.value(commandPort)),
                        ExitUsage);
    }
    int baudRate = CliOptions::kDefaultBaud;
    if (parser.isSet(baud)) {
        bool ok = false;
        baudRate = parser.value(baud).toInt(&ok);
        // A rate is accepted only if Normalise hands it back unchanged; one that it would replace
        // by another rate is refused rather than silently altered.
        if (!ok || baudRate < 1 || SerialLine::Normalise(baudRate, 8, 0, 0).baudRate != baudRate)
            return Fail(err, QStringLiteral("--baud %1 is not a baud rate the serial line supports").arg(parser.value(baud)),
                        ExitUsage);
    }
    QString releaseVersion;
    const bool withRelease = parser.isSet(release);
    if (withRelease) {
        // Read once, before any instrument is contacted, so an unusable release folder fails at
        // once.
        releaseVersion = ReleaseVersion(parser.value(release));
        if (releaseVersion.isEmpty())
            return Fail(err, QStringLiteral("the release %1 has no version.txt with a version").arg(parser.value(release)),
                        ExitUsage);
    }

    // Each instrument on a thread of its own, at most kAtOnce at a time; every
    // wait is bounded by the port's time-outs.
    QList<Answer> answers(targets.size());
    // Hands out each index exactly once, so every worker writes to its own slot of answers and no
    // lock is needed. That list must not be resized or copied while they run, since a shared QList
    // detaches on operator[]. The counter runs past the end: 10 targets and 8 workers leave it at
    // 18.
    std::atomic<qsizetype> next{0};
    {
        // The block is there for its end: the destructor of jthread joins, so all answers are
        // complete before the table reads them.
        std::vector<std::jthread> workers;
        // No more threads than targets: three instruments get three.
        for (int w = 0; w < std::min<qsizetype>(kAtOnce, targets.size()); ++w) {
            workers.emplace_back([&] {
                for (qsizetype i = next++; i < targets.size(); i = next++)
                    answers[i] = Ask(targets.at(i), tcpPort, baudRate);
            });
        }
    }

    RecordTable table(QStringLiteral("identify"),
                      {QStringLiteral("instrument"), QStringLiteral("maker"), QStringLiteral("model"),
                       QStringLiteral("serial"), QStringLiteral("firmware"), QStringLiteral("hardware_id"),
                       QStringLiteral("image"), QStringLiteral("release_version"), QStringLiteral("current"),
                       QStringLiteral("error")},
                      {QStringLiteral("INSTRUMENT"), QStringLiteral("MAKER"), QStringLiteral("MODEL"),
                       QStringLiteral("SERIAL"), QStringLiteral("FIRMWARE"), QStringLiteral("HWID"),
                       QStringLiteral("IMAGE"), QStringLiteral("RELEASE"), QStringLiteral("CURRENT"),
                       QStringLiteral("ERROR")});
    bool allAnswered = true;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const Answer &a = answers.at(i);
        const bool answered = a.error.isEmpty();
        allAnswered = allAnswered && answered;
        QString image, current;
        // Without a release, or without an answer, image and current stay empty: "no" is kept for
        // an instrument whose firmware was really compared.
        if (withRelease && answered) {
            image = AppImageFor(a.hardwareId);
            current = InstrumentIdentity::SameVersion(a.identity.firmware, releaseVersion) ? QStringLiteral("yes")
                                                                                          : QStringLiteral("no");
        }
        // These fields come from the instruments themselves, so they pass through Printable before
        // they reach the output.
        const auto shown = [](const QString &field) { return InstrumentIdentity::Printable(field); };
        table.Add({targets.at(i).name, shown(a.identity.maker), shown(a.identity.model), shown(a.identity.serial),
                   shown(a.identity.firmware), shown(a.hardwareId), image, withRelease ? releaseVersion : QString(),
                   current, a.error});
    }
    table.Write(out, RecordTable::ChooseMode(parser.isSet(json), parser.isSet(csv), terminal.stdoutIsTerminal));
    // One silent instrument is enough for ExitUnreachable, although the rows of the others have
    // been written.
    return allAnswered ? ExitUpdated : ExitUnreachable;
}
