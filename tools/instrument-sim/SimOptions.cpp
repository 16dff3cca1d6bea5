/*
 * Declares the command line to a QCommandLineParser and turns the parsed text into the fields of a
 * SimConfig. The constructor takes the FTP account from the environment and registers the options;
 * Parse then applies the arguments, so a built-in default gives way to the environment and the
 * environment to an option. The parser is given no default values, so an absent option reads as an
 * empty string, which is why many assignments are guarded. The first bad value ends Parse, with
 * the fields set before it already changed.
 */
#include "tools/instrument-sim/SimOptions.h"

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace {

struct FaultName
{
    const char* name;
    SimFault fault;
};

// Names are compared exactly, so "No-Ack" is unknown. A new SimFault can be chosen only once it
// has a row here; the names in the --fault help text are a separate list to keep in step.
constexpr FaultName kFaults[] = {
    {"none", SimFault::None},           {"no-ack", SimFault::NoAck}, {"silent", SimFault::Silent},
    {"stall", SimFault::Stall},         {"abort", SimFault::Abort},  {"four-files", SimFault::FourFiles},
    {"drop", SimFault::Drop},           {"stall-restart", SimFault::StallRestart},
    {"keep-version", SimFault::KeepVersion}, {"no-return", SimFault::NoReturn},
};

// Both limits are allowed: with 0 to 65535, "65535" passes and "65536" does not. On failure *out
// is left alone, so the caller's default survives.
bool ReadInt(const QString& text, int min, int max, int* out)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > max)
        return false;
    *out = value;
    return true;
}

} // namespace

SimOptions::SimOptions()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The current field is the fallback, so an unset variable keeps the default, while one set to
    // an empty string counts and gives an empty name.
    m_config.ftpUser = env.value(QStringLiteral("TAVRIN_FTP_USER"), m_config.ftpUser);
    // No option sets the password; this variable is the one way to change it here.
    m_config.ftpPassword = env.value(QStringLiteral("TAVRIN_FTP_PASSWORD"), m_config.ftpPassword);

    m_parser.setApplicationDescription(QStringLiteral(
        "Plays the Tavrin instrument for TavrinUpdate: answers its commands on a pseudo-terminal\n"
        "(the program's COM port; point TAVRIN_COM1 at the printed path) and on a TCP port, and\n"
        "after REBOOT takes the road the update command chose: on the serial road it requests\n"
        "each file and checks the PC's records; on the LAN road it fetches the files from the\n"
        "PC's FTP server. Files are compared with --package.\n"
        "\n"
        "Standard output: \"PTY <path>\", \"LINK <path>\" (--ports-dir) and \"TCP <address>:<port>\"\n"
        "when ready (the last two after --appear-after), and one\n"
        "summary line \"RESULT ok|failed files=G/N bytes=B seconds=S [problems: ...]\" at the end.\n"
        "The conversation goes to standard error. Exit status: 0 every file arrived byte for\n"
        "byte; 1 the update failed; 2 bad command line; 3 stopped by SIGTERM/SIGINT first."));
    // Registers the "help" name that main tests with isSet.
    m_parser.addHelpOption();
    // The defaults quoted in these texts are typed by hand; the effective ones stand in SimConfig
    // and m_sampleSize, so a change has to be made in both places. An entry with a third string
    // takes a value, one without it is a plain switch.
    m_parser.addOptions({
        {QStringLiteral("listen"), QStringLiteral("TCP command port address (default 127.0.0.1:49200; port 0 picks one; \"none\" disables)."), QStringLiteral("host:port")},
        {QStringLiteral("no-pty"), QStringLiteral("Do not create the pseudo-terminal.")},
        {QStringLiteral("pty-link"), QStringLiteral("Also make a symlink at <path> to the pty slave."), QStringLiteral("path")},
        {QStringLiteral("ports-dir"), QStringLiteral("Also make a link to the pty slave in <dir> under a by-id style name, with a description file of its USB ids beside it, so that tavrin-update sees a USB port there (TAVRIN_PORTS_DIR=<dir>)."), QStringLiteral("dir")},
        {QStringLiteral("usb-id"), QStringLiteral("USB ids of the port in --ports-dir (default 1209:7a51); its serial number is --serial-number."), QStringLiteral("VID:PID")},
        {QStringLiteral("appear-after"), QStringLiteral("Create the pty links and open the TCP listener only after <s> seconds, 0-86400 (default 0), as an instrument that is plugged in or switched on later; the TCP line is printed then."), QStringLiteral("s")},
        {QStringLiteral("line-rate"), QStringLiteral("Hold the pseudo-terminal to a real line's speed at <baud> (10 bits per byte) both ways; 0, the default, lets it go as fast as the machine does."), QStringLiteral("baud")},
        {QStringLiteral("package"), QStringLiteral("Folder with version.txt and Update/ to compare the files with (names match without regard to case)."), QStringLiteral("dir")},
        {QStringLiteral("maker"), QStringLiteral("Maker field of the *IDN? reply (default \"Tavrin Instruments\")."), QStringLiteral("text")},
        {QStringLiteral("model"), QStringLiteral("Model field of the *IDN? reply (default Tavrin; Morvex plays the other model)."), QStringLiteral("text")},
        {{QStringLiteral("serial"), QStringLiteral("serial-number")}, QStringLiteral("Serial-number field of the *IDN? reply (default 100042)."), QStringLiteral("text")},
        {QStringLiteral("firmware"), QStringLiteral("Firmware field of the *IDN? reply (default 1.40)."), QStringLiteral("text")},
        {QStringLiteral("idn"), QStringLiteral("Send <text> verbatim as the *IDN? reply (for malformed identities)."), QStringLiteral("text")},
        {QStringLiteral("echo"), QStringLiteral("Reply to the echo command and later commands: OK (default), ok (lower case) or never."), QStringLiteral("OK|ok|never")},
        {QStringLiteral("echo-after"), QStringLiteral("Acknowledge the echo command only from its <n>th send on; earlier sends get no reply (default 1)."), QStringLiteral("n")},
        {QStringLiteral("hwid"), QStringLiteral("Reply to SERV:BOAR:PC:HWID? (default 5; ERR plays a failure). Chooses the image the update command must name."), QStringLiteral("text")},
        {QStringLiteral("hwid-quoted"), QStringLiteral("Put the hardware-id reply in double quotes.")},
        {QStringLiteral("hwid-crlf"), QStringLiteral("End the hardware-id reply with CR LF instead of LF.")},
        {QStringLiteral("block-size"), QStringLiteral("Serial block size in the file requests, hexadecimal (default 0400; 0000 plays a block size of 0)."), QStringLiteral("hex")},
        {QStringLiteral("key-delay"), QStringLiteral("Milliseconds from REBOOT to the operator's key press: the first file request or the FTP login (default 7000; the PC waits 6000 ms)."), QStringLiteral("ms")},
        {QStringLiteral("eof-wait"), QStringLiteral("Serial: silence after a full block that ends a file when the package cannot tell (default 1500)."), QStringLiteral("ms")},
        {QStringLiteral("idle-timeout"), QStringLiteral("Silence that fails a transfer (default 30000)."), QStringLiteral("ms")},
        {QStringLiteral("ftp-host"), QStringLiteral("FTP server address (default: the PC that sent the update command, else the HIPA address)."), QStringLiteral("address")},
        {QStringLiteral("ftp-port"), QStringLiteral("FTP server port (default 21)."), QStringLiteral("port")},
        {QStringLiteral("ftp-source"), QStringLiteral("Local address the FTP client connects from (default: any), so that several simulators on one host look like several instruments (127.0.0.2, 127.0.0.3, ...)."), QStringLiteral("address")},
        {QStringLiteral("active"), QStringLiteral("FTP: active data connections (PORT) instead of passive (PASV).")},
        {QStringLiteral("ftp-user"), QStringLiteral("FTP account (default TAVRIN_FTP_USER, else vqx). The password comes from TAVRIN_FTP_PASSWORD (default vqx)."), QStringLiteral("name")},
        {QStringLiteral("fault"), QStringLiteral("Play a fault: none, no-ack (serial: no acknowledgement for record K), silent (no replies at all), stall (serial: pause before acknowledging record K; LAN: before fetching file K, then go on), stall-restart (LAN: pause before fetching file K, then drop the connection and start again from the first file on a new login), abort (LAN: ABOR during file K), four-files (leave NewVers out), drop (line dead at record K / during file K); with --reboot-seconds: keep-version (comes back with the old firmware), no-return (never comes back)."), QStringLiteral("name")},
        {QStringLiteral("fault-at"), QStringLiteral("K for --fault: a record number counted over the whole serial transfer, or a file number (1-5) on the LAN road (default 2)."), QStringLiteral("k")},
        {QStringLiteral("stall-seconds"), QStringLiteral("Length of the stall faults, 0-86400 (default 10); one longer than the PC waits plays an instrument that never comes back."), QStringLiteral("s")},
        {QStringLiteral("reboot-seconds"), QStringLiteral("After a successful update stay running and play the reboot: silent for <s> seconds (the TCP command port refuses connections, the serial line gets no replies), then answer again, *IDN? naming the version in --package's version.txt. Without it the simulator ends with the update."), QStringLiteral("s")},
        {QStringLiteral("make-sample"), QStringLiteral("Write a sample package to <dir> and exit."), QStringLiteral("dir")},
        {QStringLiteral("size"), QStringLiteral("With --make-sample: base file size in bytes (default 20000)."), QStringLiteral("bytes")},
        {QStringLiteral("quiet"), QStringLiteral("No conversation transcript on standard error.")},
    });
}

// Checks the options in the order of this code, not in the order typed, so with two bad values the
// message names the one tested first. Each failing path sets *error, which must point to a string.
// Form and range are judged, but not whether a folder exists or a fault suits the chosen road.
bool SimOptions::Parse(const QStringList& arguments, QString* error)
{
    // parse() only reports failure; process() would print the message and end the program itself.
    if (!m_parser.parse(arguments)) {
        *error = m_parser.errorText();
        return false;
    }
    if (!m_parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: ") + m_parser.positionalArguments().first();
        return false;
    }
    const auto has = [this](const char* name) { return m_parser.isSet(QLatin1String(name)); };
    const auto value = [this](const char* name) { return m_parser.value(QLatin1String(name)); };
    // Gives true for an absent option as well as for a good one, so false means a bad value and
    // calls can be chained with ||. For example, --echo-after 0 yields "--echo-after needs a
    // number from 1 to 100".
    const auto number = [&](const char* name, int min, int max, int* out) {
        if (!has(name) || ReadInt(value(name), min, max, out))
            return true;
        *error = QStringLiteral("--%1 needs a number from %2 to %3").arg(QLatin1String(name)).arg(min).arg(max);
        return false;
    };

    if (has("listen")) {
        const QString listen = value("listen");
        // The last colon divides host from port, so the host may contain colons: "::1:5025" gives
        // "::1" and 5025. Port 0 is within the range.
        const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
        int port = 0;
        // Tested before the colon check, which "none" would fail. That check refuses a missing
        // colon (-1) and an empty host (0).
        if (listen == QLatin1String("none")) {
            m_config.tcp = false;
        } else if (colon <= 0 || !ReadInt(listen.mid(colon + 1), 0, 65535, &port)) {
            *error = QStringLiteral("--listen needs host:port");
            return false;
        } else {
            m_config.listenHost = listen.left(colon);
            m_config.listenPort = quint16(port);
        }
    }
    m_config.pty = !has("no-pty");
    // An absent option gives an empty string, the same as the field's default, so no guard is
    // needed; --ports-dir, --package, --idn and --ftp-host work alike.
    m_config.ptyLink = value("pty-link");
    m_config.portsDir = value("ports-dir");
    if (has("usb-id")) {
        // One to four digits on each side and no 0x prefix. The ids are stored as typed, letter
        // case included.
        static const QRegularExpression ids(QStringLiteral("^[0-9A-Fa-f]{1,4}:[0-9A-Fa-f]{1,4}$"));
        if (!ids.match(value("usb-id")).hasMatch()) {
            *error = QStringLiteral("--usb-id needs VID:PID in hexadecimal");
            return false;
        }
        m_config.usbIds = value("usb-id");
    }
    if (!number("appear-after", 0, 86400, &m_config.appearAfterSeconds))
        return false;
    m_config.packageDir = value("package");
    // Guarded because the empty value of an absent option would wipe out the default. An explicit
    // empty argument does set an empty field.
    if (has("maker"))
        m_config.maker = value("maker");
    if (has("model"))
        m_config.model = value("model");
    // Either name of an option finds it, so --serial 7 arrives here too.
    if (has("serial-number"))
        m_config.serialNumber = value("serial-number");
    if (has("firmware"))
        m_config.firmware = value("firmware");
    m_config.idnReply = value("idn");
    if (has("echo")) {
        const QString echo = value("echo");
        // Letter case decides: "OK" and "ok" are different modes, and "Ok" is refused.
        if (echo == QLatin1String("OK"))
            m_config.echo = EchoMode::Upper;
        else if (echo == QLatin1String("ok"))
            m_config.echo = EchoMode::Lower;
        else if (echo == QLatin1String("never"))
            m_config.echo = EchoMode::Never;
        else {
            *error = QStringLiteral("--echo takes OK, ok or never");
            return false;
        }
    }
    if (!number("echo-after", 1, 100, &m_config.echoAfter) || !number("line-rate", 0, 4000000, &m_config.lineRate))
        return false;
    if (has("hwid"))
        m_config.hwid = value("hwid");
    m_config.hwidQuoted = has("hwid-quoted");
    m_config.hwidCrLf = has("hwid-crlf");
    if (has("block-size")) {
        bool ok = false;
        const QString text = value("block-size");
        // Read in base 16, so "0400" gives 1024. A 0x prefix is understood but counts towards the
        // four characters: "0x40" gives 64, while "0x400" is refused by the length test below.
        const int size = text.toInt(&ok, 16);
        if (!ok || text.size() > 4 || size < 0 || size > 0xFFFF) {
            *error = QStringLiteral("--block-size needs up to four hexadecimal digits");
            return false;
        }
        m_config.blockSize = size;
    }
    // The chain stops at the first failure, so its message is not overwritten. --reboot-seconds
    // starts at 0, which makes the default of -1 impossible to type: leaving the option out is
    // what keeps it, and 0 is a different case from absent.
    if (!number("key-delay", 0, 3600000, &m_config.keyDelayMs) || !number("eof-wait", 1, 3600000, &m_config.eofWaitMs) ||
        !number("idle-timeout", 1, 86400000, &m_config.idleTimeoutMs) ||
        !number("fault-at", 1, 1000000000, &m_config.faultAt) || !number("stall-seconds", 0, 86400, &m_config.stallSeconds) ||
        !number("reboot-seconds", 0, 86400, &m_config.rebootSeconds))
        return false;
    m_config.ftpHost = value("ftp-host");
    // The field is a quint16 but the helper writes an int, so the value goes through a local that
    // starts as the default and is stored back unchanged when the option is absent. Port 0 is
    // refused here, unlike in --listen.
    int ftpPort = m_config.ftpPort;
    if (!number("ftp-port", 1, 65535, &ftpPort))
        return false;
    m_config.ftpPort = quint16(ftpPort);
    m_config.ftpSource = value("ftp-source");
    // QHostAddress looks up no names, so "localhost" stays null and is refused. An empty source
    // passes and means any local address.
    if (!m_config.ftpSource.isEmpty() && QHostAddress(m_config.ftpSource).isNull()) {
        *error = QStringLiteral("--ftp-source needs an IP address");
        return false;
    }
    m_config.ftpActive = has("active");
    if (has("ftp-user"))
        m_config.ftpUser = value("ftp-user");
    if (has("fault")) {
        const QString name = value("fault");
        bool found = false;
        for (const FaultName& fault : kFaults) {
            if (name == QLatin1String(fault.name)) {
                m_config.fault = fault.fault;
                found = true;
            }
        }
        if (!found) {
            *error = QStringLiteral("unknown fault: ") + name;
            return false;
        }
    }
    // An empty string tells main that no sample was asked for.
    m_sampleDir = value("make-sample");
    if (has("size")) {
        bool ok = false;
        // Text that is not a number gives 0 with ok false. The upper limit, 64 * 1024 * 1024, is
        // the 67108864 spelt out in the message. The size is checked even without --make-sample.
        m_sampleSize = value("size").toLongLong(&ok);
        if (!ok || m_sampleSize < 1 || m_sampleSize > 64LL * 1024 * 1024) {
            *error = QStringLiteral("--size needs a number from 1 to 67108864");
            return false;
        }
    }
    return true;
}
