// The simulator's protocol pieces: records, requests, the acknowledgement
// rule, the update-command check and the command replies.
#include "tools/instrument-sim/HexRecord.h"
#include "tools/instrument-sim/ScpiResponder.h"
#include "cli/commands/UpdateCommand.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// The valid command from which the rows below derive their variants. replace() changes its object
// in place, so each row works on a copy.
const QByteArray kSerialCommand =
    "SERVICE:UPDATE RS232, \"gui.znc\", \"app_H3.bin\", \"NewVers\", \"fpga/digi_zf.hex\", \"fpga/frac_n.hex\"";
}

// The pieces are called directly, without a line or a socket. Signals are counted straight after
// the call that should emit them, so they must be emitted synchronously.
class TestSimProtocol : public QObject
{
    Q_OBJECT
private slots:
    void formatsRecords_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("line");
        // A record is four hex digits of byte count, two digits per byte and two of checksum. The
        // checksum adds the data only: 01 + 02 + 03 = 06, without the count 0003.
        QTest::newRow("three bytes") << QByteArray("\x01\x02\x03", 3) << QByteArray("000301020306");
        // ff + 02 = 101 in hex, of which the low byte 01 is kept.
        QTest::newRow("sum wraps") << QByteArray("\xff\x02", 2) << QByteArray("0002ff0201");
        // An empty record is still six digits long, with count 0 and sum 0.
        QTest::newRow("empty") << QByteArray() << QByteArray("000000");
    }
    void formatsRecords()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, line);
        QCOMPARE(HexRecord::Format(data), line);
        // Parsing the formatted line must give the data back, and a trailing LF must not disturb
        // it.
        const HexRecord::Parsed parsed = HexRecord::Parse(line + "\n");
        QVERIFY2(parsed.ok, qPrintable(parsed.error));
        QCOMPARE(parsed.data, data);
    }

    // The expected count is the one the record announces, even if the rest is bad, and -1 where
    // none was accepted.
    void refusesDamagedRecords_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("error");
        // The data adds up to 06 but the record says 07.
        QTest::newRow("bad checksum") << QByteArray("000301020307") << 3 << "checksum";
        // Four bytes would need 4 + 8 + 2 = 14 characters, and the line has 13.
        QTest::newRow("count too high") << QByteArray("0004010203060") << 4 << "count";
        QTest::newRow("data cut") << QByteArray("0003010206") << 3 << "count";
        // The length is right for two bytes, 4 + 4 + 2 = 10 characters, so only the digits
        // themselves can be refused.
        QTest::newRow("not hex") << QByteArray("0002zz0201") << 2 << "not hexadecimal";
        // Four characters are below the six of an empty record, so the count stays -1 although its
        // digits are readable.
        QTest::newRow("short") << QByteArray("0000") << -1 << "too short";
        QTest::newRow("bad count") << QByteArray("xx0201") << -1 << "count field";
    }
    void refusesDamagedRecords()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, count);
        QFETCH(QString, error);
        const HexRecord::Parsed parsed = HexRecord::Parse(line);
        QVERIFY(!parsed.ok);
        QCOMPARE(parsed.count, count);
        QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
    }

    void buildsRequestsAndAcknowledgements()
    {
        // The block size is padded to four lower-case hex digits: 0x400 becomes 0400, and 0xFFFF
        // fills the field.
        QCOMPARE(HexRecord::RequestLine(QStringLiteral("fpga/digi_zf.hex"), 0x400), QByteArray("req fpga/digi_zf.hex 0400"));
        QCOMPARE(HexRecord::RequestLine(QStringLiteral("NewVers"), 0), QByteArray("req NewVers 0000"));
        QCOMPARE(HexRecord::RequestLine(QStringLiteral("gui.znc"), 0xFFFF), QByteArray("req gui.znc ffff"));
        // The PC takes any line holding "req" (case-sensitive) as the acknowledgement.
        QVERIFY(HexRecord::IsAcknowledgement(HexRecord::AcknowledgementLine()));
        QVERIFY(HexRecord::IsAcknowledgement("xxreqxx"));
        QVERIFY(!HexRecord::IsAcknowledgement("REQ"));
        // The closing message must not count as an acknowledgement, or a PC waiting for one would
        // mistake the end for consent to go on.
        QVERIFY(!HexRecord::IsAcknowledgement("##SUCCESSFUL##"));
    }

    // Invalid rows carry road 0 as a filler, which is not compared.
    void checksUpdateCommands_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("road");
        QTest::newRow("serial") << kSerialCommand << true << int(UpdateCommand::Road::Serial);
        QTest::newRow("ftp") << QByteArray(kSerialCommand).replace("RS232", "FTP") << true << int(UpdateCommand::Road::Lan);
        // Names are matched with their exact case, here and in the app_h3 row.
        QTest::newRow("newvers lower case") << QByteArray(kSerialCommand).replace("NewVers", "newvers") << false << 0;
        QTest::newRow("backslash folder") << QByteArray(kSerialCommand).replace("fpga/digi", "fpga\\digi") << false << 0;
        // Removing one name leaves a well-formed list of four, which is refused for its length.
        QTest::newRow("four files") << QByteArray(kSerialCommand).replace(", \"NewVers\"", "") << false << 0;
        QTest::newRow("unknown image") << QByteArray(kSerialCommand).replace("app_H3", "app_h3") << false << 0;
        // The blank after each comma is part of the accepted form.
        QTest::newRow("no blank after comma") << QByteArray(kSerialCommand).replace(", \"gui", ",\"gui") << false << 0;
        QTest::newRow("other road") << QByteArray(kSerialCommand).replace("RS232", "USB") << false << 0;
    }
    void checksUpdateCommands()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        QFETCH(int, road);
        UpdateCommand command;
        QString error;
        QCOMPARE(command.Parse(line, &error), valid);
        if (valid) {
            QCOMPARE(int(command.GetRoad()), road);
            QCOMPARE(command.Files().size(), 5);
            // Files keep their order in the command and lose their quotes.
            QCOMPARE(command.Files()[2], QStringLiteral("NewVers"));
        } else {
            // A refusal has to come with a reason.
            QVERIFY(!error.isEmpty());
        }
    }

    // The rows pin the steps of the choice: 5 gives app_H3.bin, 3 and 4 give app_32.bin, and 2
    // gives app_sw.bin, which is also the fallback for text and negative numbers.
    void choosesImageByHardware_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("image");
        QTest::newRow("5") << "5" << "app_H3.bin";
        // Quotes and line ends around the number are ignored.
        QTest::newRow("quoted 3 crlf") << "\"3\"\r\n" << "app_32.bin";
        QTest::newRow("4") << "4" << "app_32.bin";
        QTest::newRow("2") << "2" << "app_sw.bin";
        QTest::newRow("not a number") << "abc" << "app_sw.bin";
        QTest::newRow("negative") << "-7" << "app_sw.bin";
        // Leading digits are enough: the trailing text does not push this reply to the app_sw.bin
        // fallback.
        QTest::newRow("digits then text") << "12x" << "app_H3.bin";
    }
    void choosesImageByHardware()
    {
        QFETCH(QString, reply);
        QFETCH(QString, image);
        QCOMPARE(UpdateCommand::ImageForHardware(reply), image);
    }

    // One responder takes the whole sequence because its state builds up: the host settings are
    // stored, and an accepted update command is what makes a later REBOOT count.
    void answersCommands()
    {
        SimConfig config;
        config.model = QStringLiteral("Morvex");
        config.hwidQuoted = true;
        config.hwidCrLf = true;
        ScpiResponder responder(config);
        QSignalSpy reboot(&responder, &ScpiResponder::rebootRequested);
        // Only this command carries its LF, so Respond must take lines with and without one.
        QCOMPARE(responder.Respond("*IDN?\n"), QByteArray("Tavrin Instruments, Morvex,100042,1.40\n"));
        QCOMPARE(responder.Respond("SYST:COMM:ECH ON"), QByteArray("OK\n"));
        // The two hwid settings act together here, adding quotes and replacing the plain LF with
        // CR LF.
        QCOMPARE(responder.Respond("SERV:BOAR:PC:HWID?"), QByteArray("\"5\"\r\n"));
        QCOMPARE(responder.Respond("SYST:COMM:ETH:HNAM \"benchpc\""), QByteArray("OK\n"));
        QCOMPARE(responder.Respond("SYST:COMM:ETH:HIPA 192,168,1,20"), QByteArray("OK\n"));
        QCOMPARE(responder.HostName(), QStringLiteral("benchpc"));
        // The address arrives with commas and is kept with dots.
        QCOMPARE(responder.HostAddress(), QStringLiteral("192.168.1.20"));
        // REBOOT has an empty reply whether or not it takes effect, so the signal is the only way
        // to tell the two cases apart.
        QCOMPARE(responder.Respond("REBOOT"), QByteArray());
        QCOMPARE(reboot.count(), 0); // no update command yet
        QCOMPARE(responder.Respond(kSerialCommand), QByteArray("OK\n"));
        QCOMPARE(responder.Respond("REBOOT"), QByteArray());
        QCOMPARE(reboot.count(), 1);
        QCOMPARE(responder.Command().AppImage(), QStringLiteral("app_H3.bin"));
    }

    // Hardware 2 calls for app_sw.bin, but the command names app_H3.bin. The syntax is valid, yet
    // the reply is ERR, no command is stored and one note is emitted.
    void refusesImageThatMisfitsHardware()
    {
        SimConfig config;
        config.hwid = QStringLiteral("2");
        ScpiResponder responder(config);
        QSignalSpy note(&responder, &ScpiResponder::note);
        QCOMPARE(responder.Respond(kSerialCommand), QByteArray("ERR\n"));
        QVERIFY(!responder.HasUpdateCommand());
        QCOMPARE(note.count(), 1);
    }

    // The column "after" is the number of the echo command that first gets a reply. With 5, four
    // stay unanswered and the fifth gets OK.
    void playsEchoVariants_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("after");
        QTest::addColumn<QList<QByteArray>>("replies");
        const QByteArray none;
        QTest::newRow("OK") << int(EchoMode::Upper) << 1 << QList<QByteArray>{"OK\n", "OK\n"};
        QTest::newRow("ok") << int(EchoMode::Lower) << 1 << QList<QByteArray>{"ok\n"};
        QTest::newRow("never") << int(EchoMode::Never) << 1 << QList<QByteArray>{none, none, none};
        QTest::newRow("from the 5th") << int(EchoMode::Upper) << 5
                                      << QList<QByteArray>{none, none, none, none, "OK\n", "OK\n"};
    }
    void playsEchoVariants()
    {
        QFETCH(int, mode);
        QFETCH(int, after);
        QFETCH(QList<QByteArray>, replies);
        SimConfig config;
        config.echo = EchoMode(mode);
        config.echoAfter = after;
        // One responder serves the entire list, since it has to count the echo commands across
        // calls.
        ScpiResponder responder(config);
        for (const QByteArray& expected : replies)
            QCOMPARE(responder.Respond("SYST:COMM:ECH ON"), expected);
    }

    // Even a valid update command gets no reply under this fault, not even ERR.
    void silentInstrumentAnswersNothing()
    {
        SimConfig config;
        config.fault = SimFault::Silent;
        ScpiResponder responder(config);
        QVERIFY(responder.Respond("*IDN?").isEmpty());
        QVERIFY(responder.Respond(kSerialCommand).isEmpty());
    }

    void rawIdentityOverride()
    {
        SimConfig config;
        // The text replaces the complete identity, not just the model, and only the LF is added.
        config.idnReply = QStringLiteral("Maker,Tavrin");
        ScpiResponder responder(config);
        QCOMPARE(responder.Respond("*IDN?"), QByteArray("Maker,Tavrin\n"));
    }
};

QTEST_GUILESS_MAIN(TestSimProtocol)
#include "tst_simprotocol.moc"
