// LIST and NLST: line layout, the 356-day rule, what is listed, empty folders
// and listings longer than one block.
#include "tests/fileserver/FtpTestSupport.h"
#include "fileserver/ListingFormat.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <utime.h>

// Compares directory listings with exact expected text, both by calling the formatting functions
// with chosen times and by fetching over a passive data connection. QtTest calls initTestCase once
// before the other tests, and the server it starts serves them all. Fetch opens a new session for
// each listing, while emptyFolder keeps one session to check the replies that follow. The tests
// share the home folder, and longListingArrivesWhole adds a folder to it, so it has to stay after
// listAndNlst, which expects an exact set of names.
class TestFtpListing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dateColumn_data();
    void dateColumn();
    void lineLayout();
    void listAndNlst_data();
    void listAndNlst();
    void emptyFolder();
    void longListingArrivesWhole();

private:
    QByteArray Fetch(const QString &command, QStringList *replies);
    FtpFixture m_fixture;
    std::unique_ptr<CFileServer> m_server;
};

void TestFtpListing::initTestCase()
{
    // Created before any listing, because the expected names of the home folder include it.
    QDir(m_fixture.Home()).mkdir("empty");
    m_server = StartTestServer(m_fixture.Home());
    QVERIFY(m_server);
}

QByteArray TestFtpListing::Fetch(const QString &command, QStringList *replies)
{
    FtpTestClient client;
    // An empty result is a valid listing, so a failed login returns a text that no listing
    // matches. The replies are left untouched in that case.
    if (!client.Connect(m_server->GetListeningPort()) || !client.Login())
        return "<no login>";
    return client.FetchPassive(command, replies);
}

// Builds the date column separately from the code under test, including the spaces around it. In
// UTC, 1700000000 gives " Nov 14 22:13 " in the time form and " Nov 14 2023 " in the year form.
// The fixed month table keeps the names English in any locale.
static QByteArray Expected(const char *format, std::time_t when)
{
    std::tm local {};
    localtime_r(&when, &local);
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    if (QByteArray(format) == "year")
        std::snprintf(text, sizeof text, " %s %02d %d ", months[local.tm_mon], local.tm_mday, local.tm_year + 1900);
    else
        std::snprintf(text, sizeof text, " %s %02d %02d:%02d ", months[local.tm_mon], local.tm_mday, local.tm_hour,
                      local.tm_min);
    return text;
}

void TestFtpListing::dateColumn_data()
{
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<QByteArray>("form");
    QTest::newRow("today") << qint64(60) << QByteArray("time");
    // The extra 100 seconds show that a started day does not count: 356 days and a bit still print
    // the time, and the year appears at 357.
    QTest::newRow("356 days") << qint64(356) * 86400 + 100 << QByteArray("time");
    QTest::newRow("357 days") << qint64(357) * 86400 + 100 << QByteArray("year");
    QTest::newRow("ten years") << qint64(3650) * 86400 << QByteArray("year");
    // A negative age puts the file 400 days ahead. It keeps the time form, so the rule does not go
    // by the absolute distance.
    QTest::newRow("future") << qint64(-400) * 86400 << QByteArray("time");
}

void TestFtpListing::dateColumn()
{
    QFETCH(qint64, ageSeconds);
    QFETCH(QByteArray, form);
    // A fixed "now" makes the rows independent of the day the test runs.
    const std::time_t now = 1700000000;
    const std::time_t lastWrite = now - std::time_t(ageSeconds);
    QCOMPARE(FormatListingDate(lastWrite, now), Expected(form.constData(), lastWrite));
}

void TestFtpListing::lineLayout()
{
    // Ten days old, well inside the range that prints the time.
    const std::time_t when = std::time(nullptr) - 10 * 86400;
    utimbuf times {when, when};
    QCOMPARE(::utime(QFile::encodeName(m_fixture.Home() + "/newvers").constData(), &times), 0);
    QStringList replies;
    const QByteArray line = Fetch("LIST newvers", &replies);
    QCOMPARE(replies, QStringList({"150 Opening ASCII mode data connection for directory list.", "226 Transfer complete"}));
    // The fixed text takes 24 characters and the size is right-aligned in the next 14: 12 spaces
    // and "21" end at column 38.
    QCOMPARE(line, "-rwx------ 1 user group " + QByteArray(12, ' ') + "21" + Expected("time", when) + "newvers\r\n");
    QCOMPARE(line.indexOf("21 ") + 2, 38);  // the size ends 38 characters into the line
    // A directory shows size 0 even though 4096 is passed in.
    QCOMPARE(FormatListingPrefix(true, 4096, when, when + 1).left(38), QByteArray("drwx------ 1 user group " + QByteArray(13, ' ') + "0"));
    // The size column shows the low 32 bits: 0x100000005 is 4294967301 and prints as 5.
    QCOMPARE(FormatListingPrefix(false, 0x100000005LL, when, when + 1).left(38), QByteArray("-rwx------ 1 user group " + QByteArray(13, ' ') + "5"));
}

void TestFtpListing::listAndNlst_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("names");
    const QStringList home {"app_sw.bin", "empty", "fpga", "gui.znc", "newvers"};
    QTest::newRow("list home") << "LIST" << home;
    QTest::newRow("nlst home") << "NLST" << home;
    QTest::newRow("list fpga") << "LIST fpga" << QStringList {"digi_zf.hex", "frac_n.hex"};
    // The folder is found despite the different case and the trailing slash.
    QTest::newRow("nlst FPGA/") << "NLST FPGA/" << QStringList {"digi_zf.hex", "frac_n.hex"};
    QTest::newRow("list one file") << "LIST app_sw.bin" << QStringList {"app_sw.bin"};
    // Neither "-la" nor "*.bin" is an error or a filter; both produce the full listing of the home
    // folder.
    QTest::newRow("option text lists the home") << "LIST -la" << home;
    QTest::newRow("wildcard lists the home") << "NLST *.bin" << home;
}

void TestFtpListing::listAndNlst()
{
    QFETCH(QString, command);
    QFETCH(QStringList, names);
    QStringList replies;
    const QByteArray listing = Fetch(command, &replies);
    // value(1) yields an empty string if the second reply never came, so the comparison fails
    // instead of the index.
    QCOMPARE(replies.value(1), QString("226 Transfer complete"));
    QVERIFY(listing.endsWith("\r\n"));
    QStringList got;
    // Splitting at the line feed leaves the carriage return on each line and an empty piece after
    // the last one, which is skipped.
    for (const QByteArray &line : listing.split('\n')) {
        if (line.isEmpty())
            continue;
        QVERIFY(line.endsWith('\r'));
        const QByteArray text = line.chopped(1);
        if (command.startsWith("NLST")) {
            got << QString::fromLatin1(text);
        } else {
            QVERIFY(text.startsWith("-rwx------ 1 user group ") || text.startsWith("drwx------ 1 user group "));
            // The name is what follows the last space, which works because none of the expected
            // names contains one.
            got << QString::fromLatin1(text.mid(text.lastIndexOf(' ') + 1));
        }
    }
    // The order sent by the server is not checked; the expected lists are already sorted.
    got.sort();
    QCOMPARE(got, names);
}

void TestFtpListing::emptyFolder()
{
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    QStringList replies;
    QVERIFY(client.FetchPassive("LIST empty", &replies).isEmpty());
    // For an empty folder the closing reply ends with a full stop, unlike the one after a listing
    // with entries.
    QCOMPARE(replies, QStringList({"150 Opening ASCII mode data connection for directory list.", "226 Transfer complete."}));
    // Sent without PASV: a missing folder is refused on the control connection, and the NOOP shows
    // that the session goes on with no stray reply in between.
    QCOMPARE(client.Command("LIST fpga/nosuch"), QString("550 \"fpga/nosuch\": Directory not found."));
    QCOMPARE(client.Command("NOOP"), QString("200 OK"));
}

void TestFtpListing::longListingArrivesWhole()
{
    QDir(m_fixture.Home()).mkdir("many");
    QStringList expected;
    for (int i = 0; i < 500; ++i) {
        // The zero-padded number makes the order of creation the sorted order, so the expected
        // list needs no sorting.
        const QString name = QString("file_with_a_rather_long_name_%1.dat").arg(i, 4, 10, QChar('0'));
        QFile file(m_fixture.Home() + "/many/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        expected << name;
    }
    QStringList replies;
    const QByteArray listing = Fetch("NLST many", &replies);
    // Guards the premise of the test: 500 lines of 39 bytes make 19500, above the 16384 required
    // here.
    QVERIFY(listing.size() > 4 * 4096);
    QCOMPARE(replies.value(1), QString("226 Transfer complete"));
    QStringList got = QString::fromLatin1(listing).split("\r\n", Qt::SkipEmptyParts);
    got.sort();
    QCOMPARE(got, expected);
}

QTEST_MAIN(TestFtpListing)
#include "tst_ftplisting.moc"
