/*
 * Feeds whole command lines to the parser and checks what comes back: the outcome, the message,
 * the exit code and the options. Two tests go further and run RunCommandLine with buffers in place
 * of stdout and stderr. Qt Test calls the private slots one after another; a slot whose name ends
 * in _data fills a table, and the slot of the same name without the ending runs once for each row.
 * The process environment outlives a slot, so a test that sets a variable takes it out again
 * before it compares results.
 */
#include <QtTest>

#include "cli/CliOptions.h"
#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"
#include "cli/OptionTable.h"
#include "release/ReleaseVerification.h"

class TestCliOptions : public QObject
{
    Q_OBJECT

    static ParsedCommandLine Parse(const QString &line)
    {
        // The program name comes first, as in argv, and the parser is handed the list with it. The
        // rest is cut at each single space, so a row cannot hold a value with a space in it, and
        // two spaces in a row would pass an empty argument.
        QStringList arguments{QStringLiteral("tavrin-update")};
        // Splitting an empty string yields one empty string, not an empty list. Without this test
        // the row "nothing" would pass an empty argument instead of no argument at all.
        if (!line.isEmpty())
            arguments += line.split(QLatin1Char(' '));
        return ParseCommandLine(arguments);
    }

private slots:
    // Lines that must be accepted, with the options they must give. A check row fills target and
    // number with "" and 0 just to keep the columns in step; good() does not compare them for
    // check.
    void good_data()
    {
        // Each row must stream its values in this order and with these types, because Qt Test
        // matches values to columns by position.
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("target"); // device or host
        QTest::addColumn<int>("number");     // baud or TCP port
        QTest::addColumn<QString>("release");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("dryRun");
        QTest::addColumn<bool>("json");
        // The commands travel as int, so the enum needs no metatype declaration to be a column.
        const int check = int(CliCommand::Check), serial = int(CliCommand::Serial), lan = int(CliCommand::Lan);
        QTest::newRow("check") << "check" << check << "" << 0 << "" << false << false << false;
        QTest::newRow("check release json") << "check --release /r --json" << check << "" << 0 << "/r"
                                            << false << false << true;
        // The command need not be the first word: an option ahead of it counts just as it does
        // behind it.
        QTest::newRow("options before the command") << "--json check" << check << "" << 0 << "" << false
                                                    << false << true;
        // With no --baud the parser itself fills in 57600, so code that uses the options sees a
        // real speed.
        QTest::newRow("serial defaults") << "serial --port /dev/ttyUSB0" << serial << "/dev/ttyUSB0" << 57600
                                         << "" << false << false << false;
        QTest::newRow("serial all") << "serial --port /dev/ttyS1 --baud 115200 --release rel --yes --dry-run"
                                    << serial << "/dev/ttyS1" << 115200 << "rel" << true << true << false;
        QTest::newRow("serial value with =") << "serial --port=/dev/serial/by-id/usb-x --baud=9600" << serial
                                             << "/dev/serial/by-id/usb-x" << 9600 << "" << false << false << false;
        QTest::newRow("lan defaults") << "lan --host 192.168.1.20" << lan << "192.168.1.20" << 49200 << ""
                                      << false << false << false;
        // 1024 is the lowest command port accepted and 65535, in the row "lan all", the highest;
        // bad_data has 80 and 65536 on the other side.
        QTest::newRow("lan port range ends") << "lan --host 10.0.0.1 --port 1024" << lan << "10.0.0.1" << 1024
                                             << "" << false << false << false;
        QTest::newRow("lan command port") << "lan --host 10.0.0.1 --command-port 2000" << lan << "10.0.0.1" << 2000
                                          << "" << false << false << false;
        // The two options name one setting and are compared as numbers, not as text: 02000 is read
        // as decimal 2000 (octal would make it 1024), so it agrees with --port 2000.
        QTest::newRow("lan both ports alike") << "lan --host 10.0.0.1 --port 2000 --command-port 02000" << lan
                                              << "10.0.0.1" << 2000 << "" << false << false << false;
        // There is no column for --ftp-port, so this row shows just that 2121 is accepted beside
        // the other options; ftpPortAndLog() checks a stored value.
        QTest::newRow("lan all") << "lan --host 0.0.0.0 --port 65535 --ftp-port 2121 --yes --dry-run --json"
                                 << lan << "0.0.0.0" << 65535 << "" << true << true << true;
    }

    void good()
    {
        QFETCH(QString, line);
        QFETCH(int, command);
        QFETCH(QString, target);
        QFETCH(int, number);
        QFETCH(QString, release);
        QFETCH(bool, yes);
        QFETCH(bool, dryRun);
        QFETCH(bool, json);
        const ParsedCommandLine parsed = Parse(line);
        // The message is compared before the outcome, so when a line is wrongly refused the
        // failure shows the parser's reason and not just two differing enum values.
        QCOMPARE(parsed.text, QString());
        QCOMPARE(parsed.outcome, ParsedCommandLine::Run);
        const CliOptions &o = parsed.options;
        QCOMPARE(int(o.command), command);
        // The same two columns serve both kinds of connection: target and number are device and
        // baud for serial, address and TCP port for lan.
        if (o.command == CliCommand::Serial) {
            // The devices are a list even when one is given, since --port may be repeated on
            // serial.
            QCOMPARE(o.ports, QStringList{target});
            QCOMPARE(o.baud, number);
        } else if (o.command == CliCommand::Lan) {
            QCOMPARE(o.hosts, QStringList{target});
            QCOMPARE(o.tcpPort, number);
        }
        QCOMPARE(o.release, release);
        QCOMPARE(o.yes, yes);
        QCOMPARE(o.dryRun, dryRun);
        QCOMPARE(o.json, json);
    }

    void sealAndSignaturePolicy()
    {
        // seal takes its folder as a plain argument, yet it is stored in the same field that
        // --release fills for the other commands.
        const ParsedCommandLine seal = Parse(QStringLiteral("seal rel/1.50 --json"));
        QCOMPARE(seal.outcome, ParsedCommandLine::Run);
        QCOMPARE(seal.options.command, CliCommand::Seal);
        QCOMPARE(seal.options.release, QStringLiteral("rel/1.50"));
        // The option must reach the parsed options and also the policy built from them, for each
        // of the three commands that use a release.
        for (const char *line : {"check --require-signature", "serial --port /dev/a --require-signature",
                                 "lan --host 1.2.3.4 --require-signature"}) {
            const ParsedCommandLine parsed = Parse(QString::fromLatin1(line));
            QCOMPARE(parsed.outcome, ParsedCommandLine::Run);
            QVERIFY(parsed.options.requireSignature);
            QVERIFY(ReleasePolicyFor(parsed.options).requireSignature);
        }
        QVERIFY(!Parse(QStringLiteral("check")).options.requireSignature);
        // The variable must switch the requirement on for a line that does not carry the option.
        qputenv("TAVRIN_REQUIRE_SIGNATURE", "1");
        const bool fromEnvironment = ReleasePolicyFor(Parse(QStringLiteral("check")).options).requireSignature;
        // The result is held in a local and the variable removed before the check, because a
        // failing QVERIFY returns from the slot at once and would leave the variable set for the
        // tests that follow.
        qunsetenv("TAVRIN_REQUIRE_SIGNATURE");
        QVERIFY(fromEnvironment);
        // The same line gives the opposite answer once the variable is gone, so the answer from
        // the call above must not be cached.
        QVERIFY(!ReleasePolicyFor(Parse(QStringLiteral("check")).options).requireSignature);
    }

    void ftpPortAndLog()
    {
        const ParsedCommandLine parsed = Parse(QStringLiteral("lan --host 1.2.3.4 --ftp-port 21 --log t.txt"));
        QCOMPARE(parsed.outcome, ParsedCommandLine::Run);
        // Port 21 is fine here although --port and --command-port start at 1024: the range for
        // --ftp-port is 1 to 65535.
        QCOMPARE(parsed.options.ftpPort, std::optional<int>(21));
        QCOMPARE(parsed.options.logFile, QStringLiteral("t.txt"));
        // Not given stays an empty optional rather than a default number, so later code can tell
        // the two cases apart.
        QCOMPARE(Parse(QStringLiteral("lan --host 1.2.3.4")).options.ftpPort, std::nullopt);
    }

    // A station: no instruments listed, --skip-current always, 8 at a time
    // unless --max-parallel says; lan watches its subnets on its command port.
    void watch()
    {
        const ParsedCommandLine serial = Parse(QStringLiteral("serial --watch --yes"));
        QCOMPARE(serial.outcome, ParsedCommandLine::Run);
        // The line does not contain --skip-current; --watch alone has to turn it on.
        QVERIFY(serial.options.watch && serial.options.skipCurrent);
        // Without --watch a serial line with no --port is refused, so the empty list here depends
        // on the watch flag being taken into account.
        QVERIFY(serial.options.ports.isEmpty());
        QCOMPARE(serial.options.maxParallel, CliOptions::kDefaultStationParallel);
        const ParsedCommandLine lan = Parse(QStringLiteral(
            "lan --watch --subnet 10.0.0.0/24 --subnet 10.0.1.0/28 --port 2000 --max-parallel 3 --verify"));
        QCOMPARE(lan.text, QString());
        QVERIFY(lan.options.watch && lan.options.skipCurrent && lan.options.hosts.isEmpty());
        // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so
        // the comma in the list would otherwise split the macro argument.
        QCOMPARE(lan.options.subnets, (QStringList{"10.0.0.0/24", "10.0.1.0/28"}));
        QCOMPARE(lan.options.tcpPort, 2000);
        QCOMPARE(lan.options.maxParallel, 3);
        QVERIFY(!Parse(QStringLiteral("lan --host 1.2.3.4")).options.watch);
    }

    // After a stall: 300 s by default, 0 for ever, up to a day.
    void retryWait()
    {
        QCOMPARE(Parse(QStringLiteral("lan --host 1.2.3.4")).options.retryWaitSeconds, 300);
        // Both ends of the accepted range and the smallest real wait. 0 must come through as 0 and
        // not be replaced by the default of 300.
        for (const int seconds : {0, 1, 86400}) {
            const ParsedCommandLine parsed = Parse(QStringLiteral("lan --host 1.2.3.4 --retry-wait %1").arg(seconds));
            QCOMPARE(parsed.outcome, ParsedCommandLine::Run);
            QCOMPARE(parsed.options.retryWaitSeconds, seconds);
        }
    }

    // The serial wait for the key press: 600 s by default, 0 for ever, up to a day.
    void keyWait()
    {
        QCOMPARE(Parse(QStringLiteral("serial --port /dev/x")).options.keyWaitSeconds, 600);
        // 86400 is 24 times 3600 and still accepted; bad_data has 86401 and -1 as the first values
        // outside the range.
        for (const int seconds : {0, 1, 86400}) {
            const ParsedCommandLine parsed = Parse(QStringLiteral("serial --port /dev/x --key-wait %1").arg(seconds));
            QCOMPARE(parsed.outcome, ParsedCommandLine::Run);
            QCOMPARE(parsed.options.keyWaitSeconds, seconds);
        }
    }

    // Lines that must be refused. The second column is a piece of the message, not all of it, so
    // wording around that piece can change without touching the table.
    void bad_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("says");
        QTest::newRow("nothing") << "" << "no command";
        QTest::newRow("unknown command") << "update" << "unknown command 'update'";
        QTest::newRow("unknown option") << "check --fast" << "fast";
        QTest::newRow("extra argument") << "check now" << "unexpected argument 'now'";
        QTest::newRow("serial without port") << "serial" << "--port";
        QTest::newRow("missing value") << "serial --port" << "port";
        QTest::newRow("baud not a number") << "serial --port /dev/x --baud fast" << "--baud fast";
        QTest::newRow("baud unsupported") << "serial --port /dev/x --baud 12345" << "--baud 12345";
        // A value may begin with a dash: -9600 is taken as the value of --baud and refused as a
        // speed, not reported as an unknown option.
        QTest::newRow("baud negative") << "serial --port /dev/x --baud -9600" << "--baud -9600";
        QTest::newRow("lan without host") << "lan" << "--host";
        QTest::newRow("host name") << "lan --host instrument.local" << "not an IPv4 address";
        // Some address parsers accept a short form and read 10.0.1 as 10.0.0.1. Here four parts
        // are required.
        QTest::newRow("three parts") << "lan --host 10.0.1" << "not an IPv4 address";
        QTest::newRow("part over 255") << "lan --host 10.0.0.256" << "not an IPv4 address";
        // Some parsers read a leading zero as octal, which would turn 010 into 8, so it is
        // refused. A port number is treated differently: 02000 is accepted as 2000.
        QTest::newRow("leading zero") << "lan --host 10.0.0.010" << "not an IPv4 address";
        QTest::newRow("IPv6") << "lan --host ::1" << "not an IPv4 address";
        QTest::newRow("port below 1024") << "lan --host 10.0.0.1 --port 80" << "1024 to 65535";
        QTest::newRow("port too high") << "lan --host 10.0.0.1 --port 65536" << "1024 to 65535";
        QTest::newRow("port not a number") << "lan --host 10.0.0.1 --port 49k" << "--port 49k";
        // The number does not fit a 32-bit int, whose largest value is 2147483647. The message
        // must still quote it as typed, not a wrapped or zeroed result.
        QTest::newRow("port huge") << "lan --host 10.0.0.1 --port 99999999999" << "--port 99999999999";
        QTest::newRow("ftp port zero") << "lan --host 10.0.0.1 --ftp-port 0" << "1 to 65535";
        QTest::newRow("ftp port on serial") << "serial --port /dev/x --ftp-port 21" << "--ftp-port does not apply to serial";
        QTest::newRow("baud on lan") << "lan --host 1.2.3.4 --baud 9600" << "--baud does not apply to lan";
        QTest::newRow("retry wait on serial") << "serial --port /dev/x --retry-wait 5" << "--retry-wait does not apply to serial";
        QTest::newRow("retry wait twice") << "lan --host 1.2.3.4 --retry-wait 5 --retry-wait 6" << "--retry-wait given more than once";
        QTest::newRow("key wait on lan") << "lan --host 1.2.3.4 --key-wait 5" << "--key-wait does not apply to lan";
        QTest::newRow("key wait over a day") << "serial --port /dev/x --key-wait 86401" << "--key-wait 86401 is not a number of seconds from 0 to 86400";
        QTest::newRow("key wait negative") << "serial --port /dev/x --key-wait -1" << "--key-wait -1";
        QTest::newRow("key wait twice") << "serial --port /dev/x --key-wait 5 --key-wait 6" << "--key-wait given more than once";
        QTest::newRow("yes on check") << "check --yes" << "--yes does not apply to check";
        QTest::newRow("dry run on check") << "check --dry-run" << "--dry-run does not apply to check";
        QTest::newRow("log on check") << "check --log x" << "--log does not apply to check";
        // On lan --port is a single number and may appear once; on serial the same option names a
        // device and may be repeated.
        QTest::newRow("lan port twice") << "lan --host 1.2.3.4 --port 2000 --port 2001" << "--port given more than once";
        // Giving the same value twice is refused as well: what counts is the repetition, not a
        // conflict between values.
        QTest::newRow("baud twice") << "serial --port /dev/a --baud 9600 --baud 9600" << "--baud given more than once";
        QTest::newRow("host listed twice") << "lan --host 1.2.3.4 --host 1.2.3.5 --host 1.2.3.4"
                                           << "the instrument 1.2.3.4 is listed twice";
        QTest::newRow("second host not IPv4") << "lan --host 1.2.3.4 --host bench-2" << "--host bench-2 is not an IPv4";
        // One good device must not hide an empty one, so each given value is checked and not just
        // the first.
        QTest::newRow("one of several devices empty") << "serial --port /dev/a --port=" << "--port needs";
        // Two valid hosts are fine by themselves and so is --log; the refusal comes from having
        // more than one instrument with a single log file.
        QTest::newRow("log with several") << "lan --host 1.2.3.4 --host 1.2.3.5 --log t.txt" << "--log names one";
        // 0 is what maxParallel holds when the option was not given, so refusing a typed 0 keeps
        // the two apart.
        QTest::newRow("max parallel zero") << "lan --host 1.2.3.4 --max-parallel 0" << "1 to 32";
        QTest::newRow("max parallel over the limit") << "lan --host 1.2.3.4 --max-parallel 33" << "1 to 32";
        QTest::newRow("max parallel on check") << "check --max-parallel 2" << "does not apply to check";
        QTest::newRow("hosts file on serial") << "serial --port /dev/a --hosts h" << "--hosts does not apply";
        QTest::newRow("hosts file missing") << "lan --hosts /nonexistent/hosts" << "cannot read the hosts file";
        QTest::newRow("two releases") << "check --release a --release b" << "--release given more than once";
        QTest::newRow("empty release") << "check --release=" << "--release needs";
        QTest::newRow("empty device") << "serial --port=" << "--port needs";
        QTest::newRow("seal without folder") << "seal" << "seal needs the release folder";
        QTest::newRow("seal with two folders") << "seal a b" << "unexpected argument 'b'";
        QTest::newRow("seal with --release") << "seal a --release b" << "--release does not apply to seal";
        // A watch starts with no instruments listed, so naming a device beside --watch is a
        // contradiction and is refused rather than ignored.
        QTest::newRow("watch with a device") << "serial --watch --port /dev/a" << "--port does not go with --watch";
        QTest::newRow("watch without subnet") << "lan --watch" << "lan --watch needs --subnet CIDR";
        // A /8 spans 16777216 addresses and a /16 spans 65536, which is the largest network
        // accepted.
        QTest::newRow("watch with a bad subnet") << "lan --watch --subnet 10.0.0.0/8" << "larger than /16";
        QTest::newRow("watch on check") << "check --watch" << "--watch does not apply to check";
        // The counterpart of "lan both ports alike": 2000 and 2001 differ, and the parser must not
        // silently prefer one of them.
        QTest::newRow("two command ports") << "lan --host 10.0.0.1 --port 2000 --command-port 2001"
                                           << "--port 2000 and --command-port 2001 name two different command ports";
        QTest::newRow("lan command port below 1024") << "lan --host 10.0.0.1 --command-port 80"
                                                     << "--command-port 80 is not a port number from 1024 to 65535";
        // Equal values are accepted across --port and --command-port, but not when one of these
        // options is itself repeated.
        QTest::newRow("lan command port twice") << "lan --host 10.0.0.1 --command-port 2000 --command-port 2000"
                                                << "--command-port given more than once";
        QTest::newRow("verify on check") << "check --verify" << "--verify does not apply to check";
        QTest::newRow("csv on lan") << "lan --host 1.2.3.4 --csv" << "--csv does not apply to lan";
        QTest::newRow("host on history") << "history --host 1.2.3.4" << "--host does not apply to history";
        QTest::newRow("history filter twice") << "history --serial A --serial B" << "--serial given more than once";
        QTest::newRow("ftp port on identify") << "identify --host 1.2.3.4 --ftp-port 21"
                                              << "--ftp-port does not apply to identify";
        QTest::newRow("require signature on seal") << "seal a --require-signature" << "--require-signature does not apply";
    }

    void bad()
    {
        QFETCH(QString, line);
        QFETCH(QString, says);
        const ParsedCommandLine parsed = Parse(line);
        QCOMPARE(parsed.outcome, ParsedCommandLine::Error);
        QCOMPARE(parsed.exitCode, int(ExitUsage));
        // On failure the whole message is printed, since the bare result of contains() would not
        // show what the parser said.
        QVERIFY2(parsed.text.contains(says), qPrintable(parsed.text));
        // Each refusal has to stay on one line, so a new message must not contain a line break.
        QVERIFY(!parsed.text.contains(QLatin1Char('\n')));
    }

    // Several instruments: repeated --port/--host, a hosts file, the limit.
    void severalInstruments()
    {
        // A limit of 1 is valid with two devices. The devices must come back in the order given.
        const ParsedCommandLine serial = Parse(QStringLiteral("serial --port /dev/a --port /dev/b --max-parallel 1"));
        QCOMPARE(serial.outcome, ParsedCommandLine::Run);
        QCOMPARE(serial.options.Instruments(), (QStringList{"/dev/a", "/dev/b"}));
        QCOMPARE(serial.options.maxParallel, 1);
        // 0 here means that no limit was given. The parser leaves it so for a plain run, while
        // --watch puts its own default in its place.
        QCOMPARE(Parse(QStringLiteral("serial --port /dev/a")).options.maxParallel, 0);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("bench.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Six lines with three addresses: a comment, a bare address, a blank line, an indented
        // address with a trailing comment and a CRLF ending, an address that is commented out, and
        // a last line without a line break.
        file.write("# bench 4\n10.0.0.2\n\n   10.0.0.3   # by the window\r\n#10.0.0.9\n10.0.0.4");
        // QFile buffers its writes, so the file has to be closed before the parser opens it by
        // path.
        file.close();
        const ParsedCommandLine lan = Parse(QStringLiteral("lan --host 10.0.0.1 --hosts ") + path);
        QCOMPARE(lan.text, QString());
        QCOMPARE(lan.options.Instruments(), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
        // The file alone is enough; a host both given and in the file is listed twice.
        QCOMPARE(Parse(QStringLiteral("lan --hosts ") + path).options.hosts.size(), 3);
        QVERIFY(Parse(QStringLiteral("lan --host 10.0.0.3 --hosts ") + path).text.contains("listed twice"));
        QCOMPARE(Parse(QStringLiteral("lan --host 10.0.0.3 --hosts ") + path).text,
                 QStringLiteral("the hosts file %1, line 4: the instrument 10.0.0.3 is listed twice").arg(path));

        // The old addresses must go, so that the file holds just a comment and a blank line. That
        // must give a message, not a run with nothing to do.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("# nothing here yet\n\n");
        file.close();
        QVERIFY(Parse(QStringLiteral("lan --hosts ") + path).text.contains("lists no address"));

        QStringList many{QStringLiteral("tavrin-update"), QStringLiteral("lan")};
        for (int i = 1; i <= CliOptions::kMaxInstruments; ++i)
            many << QStringLiteral("--host") << QStringLiteral("10.0.1.%1").arg(i);
        QCOMPARE(ParseCommandLine(many).outcome, ParsedCommandLine::Run);
        // One more than the limit, from another subnet so that it is new as well.
        many << QStringLiteral("--host") << QStringLiteral("10.0.2.1");
        const ParsedCommandLine tooMany = ParseCommandLine(many);
        QCOMPARE(tooMany.outcome, ParsedCommandLine::Error);
        QCOMPARE(tooMany.exitCode, int(ExitUsage));
        // The numbers are written out, so changing kMaxInstruments from 32 means changing this
        // text too.
        QVERIFY2(tooMany.text.contains("33 instruments listed; one run updates at most 32"), qPrintable(tooMany.text));
    }

    // A bad line of a hosts file is named by the file and its line number.
    void hostsFileNamesTheLine_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("says"); // %1: the file
        QTest::newRow("a host name") << QByteArray("10.0.0.2\n# spare\nbench-7\n")
                                     << "the hosts file %1, line 3: 'bench-7' is not an IPv4 address";
        // CRLF must count as one line end, and the carriage return must not show up inside the
        // quoted address.
        QTest::newRow("CRLF, a number too big") << QByteArray("10.0.0.2\r\n10.0.0.256\r\n")
                                                << "the hosts file %1, line 2: '10.0.0.256' is not an IPv4 address";
        QTest::newRow("twice in the file") << QByteArray("10.0.0.2\n\n10.0.0.2 # again\n")
                                           << "the hosts file %1, line 3: the instrument 10.0.0.2 is listed twice";
    }

    void hostsFileNamesTheLine()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, says);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("bench.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const ParsedCommandLine parsed = Parse(QStringLiteral("lan --hosts ") + path);
        QCOMPARE(parsed.outcome, ParsedCommandLine::Error);
        QCOMPARE(parsed.exitCode, int(ExitUsage));
        // The path is known just now, so it replaces %1 here. The message may go on after the
        // expected text, but it must start with the file and the line.
        QVERIFY2(parsed.text.startsWith(says.arg(path)), qPrintable(parsed.text));
    }

    // The man page's synopsis lists every option the help's usage lines do.
    void manPageSynopsis()
    {
        // TAVRIN_MAN_PAGE must expand to a string literal, because QStringLiteral does not take
        // anything else.
        QFile page(QStringLiteral(TAVRIN_MAN_PAGE));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(page.readAll());
        const qsizetype from = text.indexOf(QLatin1String(".SH SYNOPSIS"));
        // The search starts 4 characters on, past the ".SH " of the synopsis heading, or it would
        // find that same heading again. Another section has to follow, since without one the
        // result is -1 and the next check fails.
        const qsizetype to = text.indexOf(QLatin1String(".SH"), from + 4);
        QVERIFY(from >= 0 && to > from);
        // Man pages write a literal dash as \-, so \-\-hosts has to become --hosts before it can
        // be compared with the help.
        const QString synopsis = text.mid(from, to - from).replace(QLatin1String("\\-"), QLatin1String("-"));
        // The usage lines are the part of the help before its first blank line, so a blank line
        // among them would shorten what is compared.
        const QString usage = HelpText().section(QStringLiteral("\n\n"), 0, 0);
        QRegularExpressionMatchIterator options = QRegularExpression(QStringLiteral("--[a-z-]+")).globalMatch(usage);
        QStringList seen;
        while (options.hasNext())
            seen << options.next().captured();
        // Guards the loop below: if the pattern or the cut stopped finding options, an empty list
        // would pass without checking anything.
        QVERIFY(seen.contains(QStringLiteral("--hosts")) && seen.contains(QStringLiteral("--max-parallel")));
        for (const QString &option : std::as_const(seen))
            QVERIFY2(synopsis.contains(option), qPrintable(option));
    }

    // An unknown option names the nearest one the command takes, when one is near.
    void unknownOption_data()
    {
        // Here the second column is the complete message, so punctuation and the choice between
        // "option" and "options" matter.
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("says");
        QTest::newRow("a letter left out") << "serial --port /dev/x --verfy"
                                           << "Unknown option 'verfy'; did you mean '--verify'?";
        QTest::newRow("two letters swapped") << "lan --host 1.2.3.4 --retry-wiat 5"
                                             << "Unknown option 'retry-wiat'; did you mean '--retry-wait'?";
        QTest::newRow("identify's own") << "identify --host 1.2.3.4 --comand-port 5"
                                        << "Unknown option 'comand-port'; did you mean '--command-port'?";
        QTest::newRow("history's own") << "history --seriel A" << "Unknown option 'seriel'; did you mean '--serial'?";
        // The command comes after the misspelt option, and the suggestion must still be made.
        QTest::newRow("before the command") << "--jsn check" << "Unknown option 'jsn'; did you mean '--json'?";
        QTest::newRow("nothing near") << "check --fast" << "Unknown option 'fast'.";
        // check does not take --verify, so suggesting it would lead the user straight into the
        // next refusal.
        QTest::newRow("near only another command's") << "check --verfy" << "Unknown option 'verfy'.";
        // Several unknown options share one message: names in the order given, without dashes, and
        // with no suggestions.
        QTest::newRow("two unknown") << "check --fast --slow" << "Unknown options: fast, slow.";
    }

    void unknownOption()
    {
        QFETCH(QString, line);
        const ParsedCommandLine parsed = Parse(line);
        QCOMPARE(parsed.outcome, ParsedCommandLine::Error);
        QCOMPARE(parsed.exitCode, int(ExitUsage));
        // QTEST compares with the column of that name directly, which is why says is not fetched
        // above.
        QTEST(parsed.text, "says");
    }

    // COMMAND --help: its usage and exactly the options it takes, exit 0.
    void commandHelp_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("command");
        QTest::newRow("identify") << "identify --help" << "identify";
        QTest::newRow("history") << "history --help" << "history";
        QTest::newRow("lan") << "lan --help" << "lan";
        QTest::newRow("serial, -h first") << "-h serial" << "serial";
        // seal alone is refused for want of a folder, so the request for help has to be honoured
        // before that check.
        QTest::newRow("seal without its folder") << "seal --help" << "seal";
        QTest::newRow("with other options") << "discover --subnet 10.0.0.0/24 --help" << "discover";
    }

    void commandHelp()
    {
        QFETCH(QString, line);
        QFETCH(QString, command);
        const ParsedCommandLine parsed = Parse(line);
        QCOMPARE(parsed.outcome, ParsedCommandLine::Help);
        QCOMPARE(parsed.exitCode, 0);
        // The space after the name makes sure that the whole command matched and not just the
        // beginning of a longer word.
        QVERIFY2(parsed.text.startsWith(QStringLiteral("Usage: tavrin-update ") + command + QLatin1Char(' ')),
                 qPrintable(parsed.text));
        QStringList rows;
        // Takes the name from each row that starts with two spaces, so "  -h, --help" gives help.
        // MultilineOption lets ^ match at every line start; without it just the start of the text
        // would count.
        static const QRegularExpression row(QStringLiteral("^  (?:-h, )?--([a-z-]+)"),
                                            QRegularExpression::MultilineOption);
        QRegularExpressionMatchIterator found = row.globalMatch(parsed.text);
        while (found.hasNext())
            rows << found.next().captured(1);
        // The lists must agree in order and number too, so the help has to print its rows in the
        // order of the table, with none missing or added.
        QCOMPARE(rows, OptionTable::NamesFor(command));
        // These headings belong to the general help and must not leak into the help of one
        // command.
        for (const QString &other : {QStringLiteral("Commands:"), QStringLiteral("Exit status:")})
            QVERIFY(!parsed.text.contains(other));
    }

    // Through the whole command line too: help on stdout, nothing on stderr.
    void identifyHelpRuns()
    {
        // The buffers have to be open before the call, since a closed QBuffer accepts no writes.
        QBuffer out, err;
        QVERIFY(out.open(QIODevice::WriteOnly) && err.open(QIODevice::WriteOnly));
        QCOMPARE(RunCommandLine({"tavrin-update", "identify", "--help"}, out, err, CliTerminal()), 0);
        QCOMPARE(err.data(), QByteArray());
        QCOMPARE(out.data(), CommandHelpText(QStringLiteral("identify")).toUtf8());
        QVERIFY(out.data().contains("\n  --command-port N "));
    }

    // The general help: every command of the table, in the usage and among the commands.
    void helpListsEveryCommand()
    {
        const QString help = HelpText();
        // Takes what follows the heading up to the next blank line, so a name that appears
        // elsewhere in the help does not count as a row of the list.
        const QString commands = help.section(QStringLiteral("\nCommands:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
        // section() gives an empty string when the heading is not found, and this check reports
        // that before the loop blames a command.
        QVERIFY(!commands.isEmpty());
        for (const CommandEntry &command : OptionTable::Commands()) {
            QVERIFY2(help.contains(QStringLiteral("tavrin-update ") + command.name + QLatin1Char(' ')),
                     qPrintable(command.name));
            // The heading and its line break were cut off, so the first row sits at the very
            // start; hence ^ as the alternative to a line break.
            QVERIFY2(commands.contains(QRegularExpression(QStringLiteral("(^|\n)  %1 ").arg(command.name))),
                     qPrintable(command.name));
        }
        // The space or line break after the name keeps --hosts from passing for --host.
        for (const QString &name : OptionTable::NamesFor(QString()))
            QVERIFY2(help.contains(QRegularExpression(QStringLiteral("\n  (-h, )?--%1[ \n]").arg(name))), qPrintable(name));
        // An empty command line is answered with the names of the commands as well, and this piece
        // shows that identify and history are among them.
        QVERIFY(Parse(QString()).text.contains(QStringLiteral("identify, history")));
    }

    // identify resolves usb: selectors as serial does, with the same refusal.
    void identifyUsbSelector_data()
    {
        // says holds the start of the message; the list of ports is added in the test, because its
        // paths come from a temporary folder.
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("says");
        QTest::newRow("no match") << "usb:1209:7a51:nobody"
                                  << "no serial port matches usb:1209:7a51:nobody; USB ports present: ";
        QTest::newRow("several") << "usb:1209:7a51" << "usb:1209:7a51 matches 2 serial ports, add the serial number: ";
    }

    void identifyUsbSelector()
    {
        QFETCH(QString, selector);
        QFETCH(QString, says);
        QTemporaryDir ports, release;
        QVERIFY(ports.isValid() && release.isValid());
        QVERIFY(QDir(release.path()).mkdir(QStringLiteral("Update")));
        QStringList candidates;
        for (const char *serial : {"S-1", "S-2"}) {
            const QString device = ports.filePath(QStringLiteral("tty-") + QLatin1String(serial));
            const QString link = ports.filePath(QStringLiteral("usb-Tavrin_") + QLatin1String(serial));
            QFile node(device);
            QVERIFY(node.open(QIODevice::WriteOnly));
            QVERIFY(QFile::link(device, link));
            QFile description(link + QStringLiteral(".port"));
            QVERIFY(description.open(QIODevice::WriteOnly));
            // The file is not closed by hand: description goes out of scope at the end of the
            // pass, which writes the buffered text out before a command reads it.
            description.write(QByteArray("vid=1209\npid=7a51\nproduct=Bench\nserial=") + serial + '\n');
            // The message names the real path, so links in the path are resolved here too.
            // canonicalFilePath() gives an empty string for a file that does not exist, so the
            // device must be created first. A finished entry ends like tty-S-1 usb:1209:7a51:S-1
            // (Bench).
            candidates << QStringLiteral("%1 usb:1209:7a51:%2 (Bench)").arg(QFileInfo(device).canonicalFilePath(),
                                                                          QLatin1String(serial));
        }
        // Points the port search at the folder built above, so serial ports of the machine running
        // the test do not enter the list. Both runs need it.
        qputenv("TAVRIN_PORTS_DIR", ports.path().toUtf8());
        // QVERIFY cannot be used inside, as it returns without a value and the lambda returns an
        // int. Buffers that fail to open give -1, which the comparison of exit codes then reports.
        const auto run = [](const QStringList &arguments, QByteArray &said) {
            QBuffer out, err;
            if (!out.open(QIODevice::WriteOnly) || !err.open(QIODevice::WriteOnly))
                return -1;
            const int code = RunCommandLine(QStringList{QStringLiteral("tavrin-update")} + arguments, out, err, CliTerminal());
            // The refusal belongs on stderr. Anything on stdout takes its place with a prefix, so
            // the comparison fails and shows what was printed where.
            said = out.data().isEmpty() ? err.data() : QByteArray("stdout: ") + out.data();
            return code;
        };
        QByteArray identify, serial;
        const int identifyCode = run({"identify", "--port", selector}, identify);
        const int serialCode = run({"serial", "--port", selector, "--yes", "--release", release.path()}, serial);
        // Both results are in locals by now, so the variable can go before the first comparison
        // that might end the slot.
        qunsetenv("TAVRIN_PORTS_DIR");
        QCOMPARE(identifyCode, int(ExitUsage));
        QCOMPARE(serialCode, int(ExitUsage));
        // The whole output is checked: program name, message, both ports in the order S-1, S-2
        // joined by "; ", and one line break. The ports are listed when nothing matches as well as
        // when two do.
        QCOMPARE(QString::fromUtf8(identify), QStringLiteral("tavrin-update: ") + says + candidates.join("; ") + '\n');
        QCOMPARE(identify, serial);
    }

    void jsonErrorsKnowTheMode()
    {
        // x is not an address, so this line is refused; the flag on the result must be set all the
        // same, because the error itself has to be printed in the right form.
        QVERIFY(Parse(QStringLiteral("lan --json --host x")).json);
        QVERIFY(!Parse(QStringLiteral("lan --host x")).json);
        // identify and history print tables: even with --json a refusal is a line on stderr.
        for (const char *line : {"identify --json --fast", "history --json --since"}) {
            const ParsedCommandLine parsed = Parse(QString::fromLatin1(line));
            QCOMPARE(parsed.outcome, ParsedCommandLine::Error);
            QVERIFY2(!parsed.json, line);
        }
    }

    void helpAndVersion()
    {
        // serial normally requires --port; asking for help must win over that check.
        for (const QString &line : {QStringLiteral("--help"), QStringLiteral("-h"), QStringLiteral("serial --help")}) {
            const ParsedCommandLine parsed = Parse(line);
            QCOMPARE(parsed.outcome, ParsedCommandLine::Help);
            QCOMPARE(parsed.exitCode, 0);
        }
        const QString help = HelpText();
        // Looks for each exit code at the start of an indented row. The line break and two spaces
        // in front keep "0 " from being found inside "130 ".
        for (const char *code : {"0 ", "1 ", "2 ", "3 ", "4 ", "5 ", "130 "})
            QVERIFY2(help.contains(QStringLiteral("\n  ") + QLatin1String(code)), code);
        for (const char *option : {"--release", "--port", "--baud", "--host", "--ftp-port", "--yes", "--dry-run",
                                   "--json", "--log", "--version", "--hosts", "--max-parallel", "--retry-wait",
                                   "--key-wait", "--watch", "--subnet"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
        const ParsedCommandLine version = Parse(QStringLiteral("--version"));
        QCOMPARE(version.outcome, ParsedCommandLine::Version);
        // Just the program name is checked, so the test does not need a change with each new
        // version number.
        QVERIFY(version.text.startsWith(QStringLiteral("tavrin-update ")));
    }
};

// Supplies a main() with a QCoreApplication, so the test runs without a display. The moc output is
// included below it because a class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestCliOptions)
#include "tst_clioptions.moc"
