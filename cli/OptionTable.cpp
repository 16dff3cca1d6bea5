/*
 * Holds the command and option tables and answers questions about them by scanning from the top,
 * so row order decides both the order of output and which of several matches wins. Each table is
 * built once, on first use, and then shared by reference. NamesFor reduces the rows to distinct
 * names; the parser's options and the spelling suggestions are both built on it. ParseError runs
 * after a parser has failed and uses Nearest to add a suggestion to the parser's own message.
 */
#include "cli/OptionTable.h"

#include <QCommandLineParser>

#include <algorithm>
#include <vector>

namespace {

// Each entry gives name, operand, usage forms and summary, in the order of CommandEntry's fields.
// A usage form may be split over several adjacent literals, which join into one string; only a
// comma between literals starts a new form, as in serial and lan, which have two each. The order
// of the entries is also the order in which CommandList names them.
QList<CommandEntry> MakeCommands()
{
    return {
        {"check", {}, {"[--release DIR] [--require-signature] [--json]"},
         "check the release: model, version, each file with its size and SHA-256, the image each hardware id "
         "selects, and the manifest (SHA256SUMS) and its signature"},
        {"seal", "DIR", {"DIR [--json]"},
         "write DIR/SHA256SUMS for the release in DIR (then sign it: minisign -Sm DIR/SHA256SUMS)"},
        {"serial", {},
         {"--port DEV [--port DEV ...] [--baud N] [--key-wait SECONDS] [--release DIR] [--yes] [--dry-run] "
          "[--max-parallel N] [--skip-current] [--verify] [--verify-timeout SECONDS] [--history-db URL] "
          "[--require-signature] [--json] [--log FILE]",
          "--watch [--baud N] [--key-wait SECONDS] [--release DIR] [--yes] [--max-parallel N] [--verify] "
          "[--verify-timeout SECONDS] [--history-db URL] [--require-signature] [--json]"},
         "update over an RS-232 line"},
        {"lan", {},
         {"--host ADDR [--host ADDR ...] [--hosts FILE] [--port N | --command-port N] [--ftp-port N] "
          "[--retry-wait SECONDS] [--release DIR] [--yes] [--dry-run] [--max-parallel N] [--skip-current] "
          "[--verify] [--verify-timeout SECONDS] [--history-db URL] [--require-signature] [--json] [--log FILE]",
          "--watch --subnet CIDR [--subnet CIDR ...] [--port N] [--ftp-port N] [--retry-wait SECONDS] "
          "[--release DIR] [--max-parallel N] [--verify] [--verify-timeout SECONDS] [--history-db URL] "
          "[--require-signature] [--json]"},
         "update over Ethernet; the instrument fetches the files from the program's FTP server"},
        {"identify", {},
         {"(--host ADDR ... | --hosts FILE | --port DEV ...) [--command-port N] [--baud N] [--release DIR] "
          "[--json | --csv]"},
         "ask instruments who they are (*IDN? and the hardware id, nothing else); exit 3 when any did not answer"},
        {"history", {}, {"[--serial SN] [--model M] [--since DATE] [--limit N] [--json | --csv] [--history-db URL]"},
         "the recorded updates, newest first ($XDG_STATE_HOME/tavrin-update/history.sqlite, or TAVRIN_HISTORY_DB / "
         "--history-db: a path or postgresql://user@host/db)"},
        {"ports", {}, {"[--json]"},
         "list the serial ports present: device, by-id name, kind, USB ids, maker, product, serial number and the "
         "COM button of the dialog that opens it"},
        {"discover", {}, {"[--subnet CIDR ...] [--command-port N] [--timeout MS] [--release DIR] [--json | --hosts-file FILE]"},
         "find instruments on the LAN: ask \"*IDN?\" on the command port of every address of the PC's subnets "
         "(or --subnet)"},
    };
}

QList<OptionEntry> MakeOptions()
{
    // Shared by the rows that belong to both updating commands, so that they stay in step.
    const QStringList updates{"serial", "lan"};
    // The fields are name, placeholder, commands, help and, where given, repeatable. Empty braces
    // in second place make a flag, in third place an option for every command, as with json. Where
    // a name has two rows, as port and history-db do, their command lists must not overlap: Find
    // returns the first row that fits, so a second one for the same command would never be seen.
    return {
        {"release", "DIR", {"check", "serial", "lan", "identify", "discover"},
         "the release folder (version.txt and Update); default: the folder of this program (identify: none)"},
        {"port", "DEV", {"serial", "identify"},
         "serial, identify: the device, e.g. /dev/ttyUSB0 or /dev/serial/by-id/..., or usb:VID:PID[:SERIAL] for "
         "the one USB port with those ids (see ports); repeat it for several instruments at once",
         true},
        {"baud", "N", {"serial", "identify"}, "serial, identify: the line's baud rate (default 57600)"},
        {"key-wait", "SECONDS", {"serial"},
         "serial: after \"Press any key on the Tavrin to start update\", how long the instrument has to ask for "
         "its first file before the update fails, 0-86400 (default 600; 0 waits for ever, as the dialog does)"},
        {"host", "ADDR", {"lan", "identify"},
         "lan, identify: the instrument's IPv4 address; repeat it for several instruments at once (lan: from one "
         "file server)",
         true},
        {"hosts", "FILE", {"lan", "identify"}, "lan, identify: more addresses, one a line ('#' starts a comment)"},
        {"max-parallel", "N", updates,
         "with several instruments: how many at a time, 1-32 (default: all listed; with --watch 8); the rest wait "
         "their turn"},
        {"watch", {}, updates,
         "a station: keep running and update each instrument as it appears (serial: a port plugged in; lan: an "
         "address of the --subnet that starts answering *IDN?), each once, with --skip-current; SIGINT, SIGTERM "
         "or SIGHUP ends it with the summary (exit 0 when every instrument seen was updated or current, 1 "
         "otherwise)"},
        {"port", "N", {"lan"}, "lan: the instrument's command port, 1024-65535 (default 49200); also --command-port"},
        {"command-port", "N", {"lan", "identify", "discover"},
         "lan, identify, discover: the instruments' command port (default 49200; lan: 1024-65535, the same as "
         "its --port)"},
        {"ftp-port", "N", {"lan"},
         "lan: the port of the FTP server, 1-65535 (default 21, or TAVRIN_FTP_PORT); the instrument itself "
         "connects to 21"},
        {"retry-wait", "SECONDS", {"lan"},
         "lan: after a stall, how long the instrument has to start fetching again before its update fails, "
         "0-86400 (default 300; 0 waits for ever, as the dialog does)"},
        {"yes", {}, updates,
         "answer the serial update's question (it can take up to 40 minutes) with yes; needed when stdin is not a "
         "terminal"},
        {"dry-run", {}, updates,
         "identify the instrument, choose the image, check the package and print the plan; send no update command"},
        {"skip-current", {}, updates,
         "leave an instrument alone that already runs the release's version (its *IDN? firmware field against "
         "version.txt): outcome current, exit 0, no update command sent"},
        {"verify", {}, updates,
         "serial, lan: after the update, wait for the instrument to come back and check that it runs the "
         "release's version (exit 6: another version, 7: it did not come back)"},
        {"verify-timeout", "SECONDS", updates, "how long --verify waits, 1-86400 (default 600)"},
        {"history-db", "URL", updates,
         "serial, lan: record the update in this history (a path or postgresql://user@host/db; default "
         "TAVRIN_HISTORY_DB, else the SQLite file in the state folder)"},
        {"history-db", "URL", {"history"},
         "history: the history to read (a path or postgresql://user@host/db; default TAVRIN_HISTORY_DB, else the "
         "SQLite file in the state folder)"},
        {"require-signature", {}, {"check", "serial", "lan"},
         "refuse a release without SHA256SUMS.minisig by a trusted key (also TAVRIN_REQUIRE_SIGNATURE=1)"},
        {"subnet", "CIDR", {"discover", "lan"},
         "discover: search this subnet, e.g. 192.168.1.0/24, at most /16; repeat it for more (default: the PC's "
         "own subnets); lan --watch: the subnets the station watches",
         true},
        {"timeout", "MS", {"discover"}, "discover: how long each address has to answer, 50-60000 (default 1000)"},
        {"hosts-file", "FILE", {"discover"},
         "discover: write the compatible instruments' addresses to FILE in the form lan --hosts reads"},
        {"serial", "SN", {"history"}, "history: only the instrument with this serial number"},
        {"model", "M", {"history"}, "history: only instruments of this model"},
        {"since", "DATE", {"history"},
         "history: only updates from then on: a date (2024-05-31, from local midnight) or an ISO 8601 date and "
         "time"},
        {"limit", "N", {"history"}, "history: at most N updates, the newest"},
        {"json", {}, {}, "one JSON object per line on stdout, nothing else"},
        {"csv", {}, {"identify", "history"}, "identify, history: comma-separated values with a header line"},
        {"log", "FILE", updates,
         "write the transcript to FILE (default: a new file in $XDG_STATE_HOME/tavrin-update/transcripts); one "
         "instrument only"},
        {"help", {}, {}, "show this text"},
        {"version", {}, {}, "show the program's version"},
    };
}

// Levenshtein distance: edits that turn a into b.
qsizetype Distance(const QString &a, const QString &b)
{
    // One row of the usual distance table is enough. After pass i, row[j] is the distance between
    // the first i characters of a and the first j of b. The extra element is for the empty prefix
    // of b.
    std::vector<qsizetype> row(size_t(b.size()) + 1);
    // Row 0: from an empty a, j insertions give the first j characters of b.
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[size_t(j)] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // Keeps the previous row's value at j - 1, which the in-place update is about to
        // overwrite.
        qsizetype diagonal = row[0];
        // Column 0: i deletions turn i characters into nothing.
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            // Still the previous row's value here; it must be read before the assignment below,
            // and it becomes the diagonal of the next column.
            const qsizetype above = row[size_t(j)];
            const qsizetype replace = diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1);
            // The cheapest of deleting a's character, inserting b's, or replacing one by the
            // other, which is free when they are equal. Two swapped letters count as two edits:
            // "prot" to "port" gives 2.
            row[size_t(j)] = std::min({above + 1, row[size_t(j - 1)] + 1, replace});
            diagonal = above;
        }
    }
    // With an empty a the outer loop does not run, and this is the length of b.
    return row[size_t(b.size())];
}

} // namespace

namespace OptionTable {

const QList<CommandEntry> &Commands()
{
    // Built on the first call and kept until the program ends, so the pointers FindCommand hands
    // out into this list stay valid as long as nothing changes it. The same holds for Options and
    // Find.
    static const QList<CommandEntry> commands = MakeCommands();
    return commands;
}

const QList<OptionEntry> &Options()
{
    static const QList<OptionEntry> options = MakeOptions();
    return options;
}

const CommandEntry *FindCommand(const QString &name)
{
    // The comparison is exact, including case; a null result is also how ParseError recognises a
    // word that is not a command.
    for (const CommandEntry &command : Commands()) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

const OptionEntry *Find(const QString &command, const QString &name)
{
    // An empty command accepts any row, so the first one with the name wins: Find("", "port")
    // gives the serial row with DEV, while Find("lan", "port") passes over it to the row with N.
    for (const OptionEntry &option : Options()) {
        if (option.name == name && (command.isEmpty() || option.Takes(command)))
            return &option;
    }
    return nullptr;
}

QStringList NamesFor(const QString &command)
{
    QStringList names;
    for (const OptionEntry &option : Options()) {
        // The second test matters with an empty command, where port and history-db each match two
        // rows. QCommandLineParser does not accept a second option under a name it already has.
        if ((command.isEmpty() || option.Takes(command)) && !names.contains(option.name))
            names << option.name;
    }
    return names;
}

QString CommandList()
{
    QStringList names;
    for (const CommandEntry &command : Commands())
        names << command.name;
    // takeLast needs a list that is not empty, which the fixed table guarantees. The last name is
    // taken off because it is joined with "or" instead of a comma.
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QList<QCommandLineOption> ParserOptions(const QString &command)
{
    QList<QCommandLineOption> options;
    for (const QString &name : NamesFor(command)) {
        // -h is the one short name: what a stray help request looks like.
        const QStringList names = name == QLatin1String("help") ? QStringList{QStringLiteral("h"), name} : QStringList{name};
        // The placeholder decides how the parser treats the option: with an empty one it is a
        // flag, otherwise it takes a value. Find is asked without a command and so returns a
        // name's first row. Rows that share a name must therefore agree on whether they take a
        // value; both port rows do. The result is never null, since the names come from the same
        // table.
        options << QCommandLineOption(names, QString(), Find(QString(), name)->value);
    }
    return options;
}

QString Nearest(const QString &command, const QString &typed)
{
    QString best;
    qsizetype bestDistance = 0;
    for (const QString &name : NamesFor(command)) {
        const qsizetype distance = Distance(typed, name);
        // The first name is taken whatever its distance, so the initial 0 is never compared. After
        // that only a strictly smaller distance replaces it, and a tie goes to the name that
        // stands earlier in the table.
        if (best.isEmpty() || distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    // Near: a slip of a key or two, never most of the word.
    const qsizetype allowed = std::min<qsizetype>(2, std::max<qsizetype>(1, typed.size() / 3));
    // The limit is a third of the typed length, held between 1 and 2. "relase" may be 6 / 3 = 2
    // edits off and is 1 from "release", so that is suggested; "prot" may be only 4 / 3 = 1 off
    // and is 2 from "port", so nothing is.
    return bestDistance <= allowed ? best : QString();
}

QString ParseError(const QCommandLineParser &parser, const QString &command)
{
    const QString text = parser.errorText();
    const QStringList unknown = parser.unknownOptionNames();
    // The beginning of Qt's English message for a single unknown option. value(0) gives an empty
    // string for an empty list, so this line may come before the size check.
    const QString start = QStringLiteral("Unknown option '%1'").arg(unknown.value(0));
    // Other errors, several unknown options at once and a translated message do not match, and
    // keep the parser's own words.
    if (unknown.size() != 1 || !text.startsWith(start))
        return text;
    // When command is empty or not a known one, all names are searched. Passed on as it is, an
    // unknown word would match only the rows open to every command: json, help and version.
    const QString nearest = Nearest(FindCommand(command) ? command : QString(), unknown.first());
    if (nearest.isEmpty())
        return text;
    // Built from start and not from text, which leaves out the full stop that ends Qt's message.
    return start + QStringLiteral("; did you mean '--%1'?").arg(nearest);
}

} // namespace OptionTable
