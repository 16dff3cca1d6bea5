/*
 * Checks, without opening a window, how connection input turns into numbers and when a filled
 * ConnectionSettings is refused. The two parser tests compare return values directly. The validate
 * test first sends its texts through Ipv4Fields::Parse and ParseTcpPort, then compares the problem
 * that Validate reports. Rows come from the slot of the same name ending in _data, and the names
 * and types of its columns have to match the QFETCH lines.
 */
#include <QtTest>

#include "app/ConnectionSettings.h"

#include <optional>

using Entry = ConnectionSettings::Problem::Entry;
// Qt Test keeps row values by their metatype, so the enum has to be declared as one before it can
// be a column or be fetched.
Q_DECLARE_METATYPE(UpdateRoad)

namespace {

const QString PortText = QStringLiteral("Please enter an integer between 1024 and 65535.");
const QString AddressText = QStringLiteral("Please enter an integer between 0 and 255 in each field of the IP address.");

} // namespace

class TestConnectionSettings : public QObject
{
    Q_OBJECT

private slots:
    // The parser takes the leading number and ignores what follows, so "9600 baud" gives 9600.
    // Text without a number gives 0, and so does a number too large for an int.
    void parseBaudRate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("rate");
        QTest::newRow("highest in the list") << "57600" << 57600;
        QTest::newRow("lowest in the list") << "2400" << 2400;
        QTest::newRow("blanks before") << " \t9600" << 9600;
        QTest::newRow("a word after") << "9600 baud" << 9600;
        QTest::newRow("signed") << "-300" << -300;
        QTest::newRow("letters") << "fast" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("a sign alone") << "+" << 0;
        QTest::newRow("beyond an int") << "99999999999" << 0;
    }

    void parseBaudRate()
    {
        QFETCH(QString, text);
        QFETCH(int, rate);
        QCOMPARE(ConnectionSettings::ParseBaudRate(text), rate);
    }

    // Stricter than the baud rate: apart from blanks around it the whole text must be digits,
    // otherwise the result is -1. The range is not judged here, so "65536" comes back as 65536 and
    // is left for Validate.
    void parseTcpPort_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");
        QTest::newRow("default") << "49200" << 49200;
        QTest::newRow("blanks around") << " 1024 " << 1024;
        QTest::newRow("leading zeros") << "08080" << 8080;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("above the range") << "65536" << 65536;
        QTest::newRow("letters after") << "12ab" << -1;
        QTest::newRow("plus sign") << "+5000" << -1;
        QTest::newRow("minus sign") << "-5000" << -1;
        QTest::newRow("two numbers") << "50 00" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("blanks only") << "   " << -1;
        QTest::newRow("beyond an int") << "99999999999" << -1;
    }

    void parseTcpPort()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        QCOMPARE(ConnectionSettings::ParseTcpPort(text), port);
    }

    void validate_data()
    {
        QTest::addColumn<UpdateRoad>("road");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("portText");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("entry");        // Entry, when not valid
        QTest::addColumn<int>("addressField"); // -1 unless the address is wrong
        const UpdateRoad serial = UpdateRoad::Serial;
        const UpdateRoad lan = UpdateRoad::Lan;
        const int port = int(Entry::TcpPort);
        const int address = int(Entry::Address);
        // On valid rows the 0 and the -1 are fillers: validate() returns before it would compare
        // them.
        QTest::newRow("serial, defaults") << serial << "" << "49200" << true << 0 << -1;
        QTest::newRow("lowest port") << serial << "" << "1024" << true << 0 << -1;
        QTest::newRow("highest port") << serial << "" << "65535" << true << 0 << -1;
        QTest::newRow("port below the range") << serial << "" << "1023" << false << port << -1;
        QTest::newRow("port above the range") << serial << "" << "65536" << false << port << -1;
        QTest::newRow("port not a number") << serial << "" << "4920a" << false << port << -1;
        QTest::newRow("port empty") << lan << "10.0.0.1" << "" << false << port << -1;
        // The address matters on the LAN road only.
        QTest::newRow("serial ignores the address") << serial << "300.1.1.1" << "49200" << true << 0 << -1;
        QTest::newRow("lan address") << lan << "192.168.0.10" << "49200" << true << 0 << -1;
        QTest::newRow("lan empty address reads 0.0.0.0") << lan << "" << "49200" << true << 0 << -1;
        QTest::newRow("lan partly blank") << lan << "10..5" << "49200" << true << 0 << -1;
        QTest::newRow("lan first field too large") << lan << "300.1.1.1" << "49200" << false << address << 0;
        QTest::newRow("lan last field too large") << lan << "10.0.0.256" << "49200" << false << address << 3;
        // Fields 1 and 2 are both above 255; the lower index is the one reported.
        QTest::newRow("lan first bad field named") << lan << "1.999.256.1" << "49200" << false << address << 1;
        QTest::newRow("port asked before the address") << lan << "300.1.1.1" << "80" << false << port << -1;
    }

    void validate()
    {
        QFETCH(UpdateRoad, road);
        QFETCH(QString, address);
        QFETCH(QString, portText);
        QFETCH(bool, valid);
        QFETCH(int, entry);
        QFETCH(int, addressField);

        ConnectionSettings settings;
        settings.road = road;
        const std::optional<Ipv4Fields> fields = Ipv4Fields::Parse(address);
        // Parse has to accept blanks and numbers such as 999, since judging the range is
        // Validate's part. A failed QVERIFY leaves the function, so the dereference below is
        // reached only with a value.
        QVERIFY(fields);
        settings.address = *fields;
        // "4920a" arrives as -1, below the range, and is refused with the same message as 1023.
        settings.tcpPort = ConnectionSettings::ParseTcpPort(portText);

        const std::optional<ConnectionSettings::Problem> problem = settings.Validate();
        QCOMPARE(!problem, valid);
        if (valid)
            return;
        QCOMPARE(int(problem->entry), entry);
        QCOMPARE(problem->text, entry == int(Entry::TcpPort) ? PortText : AddressText);
        QCOMPARE(problem->addressField, addressField);
    }
};

QTEST_GUILESS_MAIN(TestConnectionSettings)
#include "tst_connectionsettings.moc"
