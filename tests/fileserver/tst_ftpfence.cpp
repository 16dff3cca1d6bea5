// The fence of the virtual file system: nothing outside the home is read,
// listed or revealed, whatever path a client sends.
#include "tests/fileserver/FtpTestSupport.h"
#include "fileserver/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class TestFtpFence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostilePaths_data();
    void hostilePaths();
    void listingHidesLinksThatLeadOut();
    void linksInsideTheHomeStillWork();
    void fenceFailsClosed_data();
    void fenceFailsClosed();

private:
    FtpFixture m_fixture;
    std::unique_ptr<CFileServer> m_server;
};

void TestFtpFence::initTestCase()
{
    const QString root = m_fixture.Root();
    QVERIFY(QFile::link(root + "/secret.txt", m_fixture.Home() + "/link_out"));
    QVERIFY(QFile::link(root, m_fixture.Home() + "/dir_out"));
    QVERIFY(QFile::link(m_fixture.Home() + "/newvers", m_fixture.Home() + "/link_in"));
    QVERIFY(QFile::link(root + "/nosuch.txt", m_fixture.Home() + "/dangling_out"));
    QVERIFY(QFile::link(m_fixture.Home() + "/loop", m_fixture.Home() + "/loop"));
    // A sibling that differs from the home only in letter case is another folder here.
    QVERIFY(QDir(root).mkdir("update"));
    QFile sibling(root + "/update/x.txt");
    QVERIFY(sibling.open(QIODevice::WriteOnly));
    sibling.write("sibling\n");
    sibling.close();
    m_server = StartTestServer(m_fixture.Home());
    QVERIFY(m_server);
}

void TestFtpFence::hostilePaths_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    const QString denied = "550 Permission denied.";
    // A NUL is refused before any path is looked at: the system would cut the name there.
    const QString badArgument = "501 Syntax error in parameters or arguments.";
    const QString missing = "550 File not found.";
    QTest::newRow("parent file") << "SIZE ../secret.txt" << denied;
    QTest::newRow("parent, missing, same refusal") << "SIZE ../nosuch.txt" << denied;
    QTest::newRow("backslashes") << "SIZE ..\\secret.txt" << denied;
    QTest::newRow("absolute then up") << "SIZE /../secret.txt" << denied;
    QTest::newRow("down then up twice") << "SIZE fpga/../../secret.txt" << denied;
    QTest::newRow("far up to the system") << "SIZE ../../../../../../etc/passwd" << denied;
    QTest::newRow("absolute system path stays in the home") << "SIZE /etc/passwd" << missing;
    QTest::newRow("dots around a name") << "SIZE ...secret.txt" << missing;
    QTest::newRow("dotted component") << "SIZE .../secret.txt" << missing;
    QTest::newRow("doubled slashes") << "SIZE ..//secret.txt" << denied;
    QTest::newRow("file link out") << "SIZE link_out" << denied;
    QTest::newRow("retr file link out") << "RETR link_out" << denied;
    // The system reads a path only up to a NUL: the link behind it must still be fenced.
    QTest::newRow("file link out behind a NUL") << QString("SIZE link_out" + QString(QChar(u'\0'))) << badArgument;
    QTest::newRow("retr file link out behind a NUL") << QString("RETR link_out" + QString(QChar(u'\0')) + "x") << badArgument;
    QTest::newRow("through a folder link out") << "SIZE dir_out/secret.txt" << denied;
    QTest::newRow("retr parent") << "RETR ../secret.txt" << denied;
    QTest::newRow("cwd up") << "CWD .." << "550 \"..\": Permission denied.";
    QTest::newRow("cwd far up") << "CWD ../../.." << "550 \"../../..\": Permission denied.";
    QTest::newRow("cwd backslash up") << "CWD \\.." << "550 \"\\..\": Permission denied.";
    QTest::newRow("cwd folder link out") << "CWD dir_out" << "550 \"dir_out\": Permission denied.";
    QTest::newRow("cwd sibling in other case") << "CWD ../update" << "550 \"../update\": Permission denied.";
    QTest::newRow("size in sibling") << "SIZE ../update/x.txt" << denied;
    QTest::newRow("list up") << "LIST .." << "550 \"..\": Permission denied.";
    QTest::newRow("nlst folder link out") << "NLST dir_out" << "550 \"dir_out\": Permission denied.";
    QTest::newRow("list parent, missing, same refusal") << "LIST ../nosuchdir" << "550 \"../nosuchdir\": Permission denied.";
    QTest::newRow("link inside the home") << "SIZE link_in" << "213 21";
}

void TestFtpFence::hostilePaths()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    QCOMPARE(client.Command(command), reply);
    // Whatever happened, the session is still inside its home.
    QCOMPARE(client.Command("PWD"), QString("257 \"/\" is current directory."));
}

void TestFtpFence::listingHidesLinksThatLeadOut()
{
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    QStringList replies;
    const QByteArray names = client.FetchPassive("NLST", &replies);
    QCOMPARE(replies.value(1), QString("226 Transfer complete"));
    QVERIFY(names.contains("newvers\r\n"));
    QVERIFY(names.contains("link_in\r\n"));
    QVERIFY(!names.contains("link_out"));
    QVERIFY(!names.contains("dir_out"));
    QVERIFY(!names.contains("secret"));
}

void TestFtpFence::linksInsideTheHomeStillWork()
{
    FtpTestClient client;
    QVERIFY(client.Connect(m_server->GetListeningPort()));
    QVERIFY(client.Login());
    QStringList replies;
    QCOMPARE(client.FetchPassive("RETR link_in", &replies), FtpFixture::Content("newvers"));
    QCOMPARE(replies.value(1), QString("226 Transfer complete"));
}

void TestFtpFence::fenceFailsClosed_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("inside");
    const QChar nul(0);
    QTest::newRow("file") << "newvers" << true;
    QTest::newRow("missing file, judged by its folder") << "nosuch.bin" << true;
    QTest::newRow("missing folders, judged by the home") << "a/b/c" << true;
    QTest::newRow("below a file") << "newvers/x" << true;
    QTest::newRow("link out") << "link_out" << false;
    QTest::newRow("dangling link out") << "dangling_out" << false;
    QTest::newRow("below a dangling link") << "dangling_out/x" << false;
    QTest::newRow("looping link") << "loop" << false;
    QTest::newRow("NUL after a link out") << QString("link_out") + nul << false;
    QTest::newRow("NUL after a folder link out") << QString("dir_out") + nul + "/secret.txt" << false;
    QTest::newRow("NUL after a file inside") << QString("newvers") + nul << false;
}

void TestFtpFence::fenceFailsClosed()
{
    QFETCH(QString, relative);
    QFETCH(bool, inside);
    QCOMPARE(IsInsideRealFolder(m_fixture.Home() + "/" + relative, m_fixture.Home()), inside);
}

QTEST_MAIN(TestFtpFence)
#include "tst_ftpfence.moc"
