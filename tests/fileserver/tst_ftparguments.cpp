// The readers of the numeric FTP arguments and the PASV reply, apart from a
// connection: what PORT accepts, what REST reads, what PASV announces.
#include "fileserver/FtpArguments.h"

#include <QtTest>

class TestFtpArguments : public QObject
{
    Q_OBJECT

private slots:
    void port_data();
    void port();
    void rest_data();
    void rest();
    void passiveReplyReadsBackAsPort();
};

void TestFtpArguments::port_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("address");
    QTest::addColumn<int>("port");
    const QChar nul(u'\0');
    QTest::newRow("instrument") << "192,168,1,2,4,1" << true << 0xC0A80102u << 1025;
    QTest::newRow("blanks around pieces") << " 10, 0 ,0,5,4,6 " << true << 0x0A000005u << 1030;
    QTest::newRow("leading zeros") << "127,0,0,001,0004,0001" << true << 0x7F000001u << 1025;
    QTest::newRow("highest") << "255,255,255,255,255,255" << true << 0xFFFFFFFFu << 65535;
    QTest::newRow("too few") << "1,2,3" << false << 0u << 0;
    QTest::newRow("too many") << "127,0,0,1,4,1,9" << false << 0u << 0;
    QTest::newRow("out of range") << "127,0,0,1,4,256" << false << 0u << 0;
    QTest::newRow("sign") << "127,0,0,1,+4,1" << false << 0u << 0;
    QTest::newRow("empty piece") << "127,0,,1,4,1" << false << 0u << 0;
    QTest::newRow("digits behind a NUL") << QString("127,0,0,1,4,1" + QString(nul) + "9") << false << 0u << 0;
    QTest::newRow("other script's digits") << QString::fromUtf8("127,0,0,1,4,\u0661") << false << 0u << 0;
}

void TestFtpArguments::port()
{
    QFETCH(QString, argument);
    QFETCH(bool, valid);
    QFETCH(uint, address);
    QFETCH(int, port);
    uint32_t readAddress = 0;
    int readPort = 0;
    QCOMPARE(ParsePortArgument(argument, readAddress, readPort), valid);
    QCOMPARE(readAddress, address);
    QCOMPARE(readPort, port);
}

void TestFtpArguments::rest_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<qlonglong>("marker");
    QTest::newRow("number") << "100" << 100LL;
    QTest::newRow("blanks around") << "  42 " << 42LL;
    QTest::newRow("zero") << "0" << 0LL;
    QTest::newRow("letters") << "abc" << -1LL;
    QTest::newRow("empty") << "" << -1LL;
    QTest::newRow("negative") << "-7" << -1LL;
    QTest::newRow("plus sign") << "+7" << -1LL;
    QTest::newRow("trailing text") << "7x" << -1LL;
    QTest::newRow("past the range") << "99999999999999999999999" << -1LL;
    QTest::newRow("largest") << "9223372036854775807" << std::numeric_limits<qlonglong>::max();
}

void TestFtpArguments::rest()
{
    QFETCH(QString, argument);
    QFETCH(qlonglong, marker);
    QCOMPARE(ParseRestMarker(argument), marker);
}

void TestFtpArguments::passiveReplyReadsBackAsPort()
{
    QCOMPARE(PassiveModeReply(0x0A000005u, 1030), QStringLiteral("227 Entering Passive Mode (10,0,0,5,4,6)."));
    const QString reply = PassiveModeReply(0xFFFFFFFFu, 65535);
    QCOMPARE(reply, QStringLiteral("227 Entering Passive Mode (255,255,255,255,255,255)."));
    uint32_t address = 0;
    int port = 0;
    QVERIFY(ParsePortArgument(reply.mid(27, reply.size() - 29), address, port));
    QCOMPARE(address, 0xFFFFFFFFu);
    QCOMPARE(port, 65535);
}

QTEST_GUILESS_MAIN(TestFtpArguments)
#include "tst_ftparguments.moc"
