#include <QtTest>

#include <QTcpSocket>
#include <QTemporaryDir>

#include "fileserver/CFileServer.h"
#include "cli/CliOptions.h"
#include "hosting/FileServerSource.h"
#include "fileserver/CFileServer.h"
#include "hosting/LanHost.h"

#include <mutex>

// The command line's file server: room for the sessions of the instruments
// it updates, and a refused login told to the instrument's view.
class TestLanServer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_release;

private slots:
    void initTestCase() { QVERIFY(m_release.isValid() && QDir(m_release.path()).mkpath(QStringLiteral("Update"))); }

    // Twice the instruments, at least 10: an instrument's stale session
    // (it rebooted) leaves room for its new one.
    void sessionRoom_data()
    {
        QTest::addColumn<int>("instruments");
        QTest::addColumn<int>("sessions");
        QTest::newRow("one") << 1 << 10;
        QTest::newRow("five") << 5 << 10;
        QTest::newRow("eight") << 8 << 16;
        QTest::newRow("the most") << CliOptions::kMaxInstruments << 2 * CliOptions::kMaxInstruments;
    }

    void sessionRoom()
    {
        QFETCH(int, instruments);
        QFETCH(int, sessions);
        LanHost server(TheFileServer());
        QVERIFY(server.Start(m_release.path(), instruments, 0));
        QVERIFY(!server.Server().TooManyUsers(sessions));
        QVERIFY(server.Server().TooManyUsers(sessions + 1));
    }

    // A re-armed road's server listens after its pause and says so once; a
    // Stop during the pause means it never does.
    void startAfterThePause()
    {
        LanHost server(TheFileServer());
        server.Stop();
        int told = 0;
        bool listening = false;
        server.StartAfter(std::chrono::milliseconds(20), m_release.path(), [&](bool ok) {
            ++told;
            listening = ok;
        });
        QVERIFY(server.IsPausing());
        QVERIFY(!server.IsStarted());
        QTRY_COMPARE(told, 1);
        QVERIFY(listening);
        QVERIFY(server.IsStarted());
        QVERIFY(!server.IsPausing());

        server.StartAfter(std::chrono::milliseconds(20), m_release.path(), [&](bool) { ++told; });
        server.Stop();
        QVERIFY(!server.IsPausing()); // its timer is stopped: nothing can come after it
        QCOMPARE(told, 1);
        QVERIFY(!server.IsStarted());
    }

    // The login that finds the server full reaches the view that follows its
    // address as a refusal; another address's view hears nothing.
    void refusalReachesTheFollowedView()
    {
        LanHost server(TheFileServer());
        QVERIFY(server.Start(m_release.path(), 1, 0));
        FileServerSource followed(server.Server());
        followed.Pin(QHostAddress(QStringLiteral("127.0.0.1")));
        FileServerSource other(server.Server());
        other.Pin(QHostAddress(QStringLiteral("10.9.9.9")));
        int refused = 0;
        const auto countRefusals = [](FileServerSource &source) {
            int count = 0;
            for (const ServerEvent &event : source.TakeEvents())
                count += event.kind == ServerEvent::LoginRefused ? 1 : 0;
            return count;
        };
        const quint16 port = quint16(server.Server().GetListeningPort());
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i <= LanHost::SessionLimit(1); ++i) {
            auto client = std::make_unique<QTcpSocket>();
            client->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(client->waitForConnected(5000));
            QTRY_VERIFY_WITH_TIMEOUT(client->bytesAvailable() > 0 || client->waitForReadyRead(50), 10000);
            const QByteArray greeting = client->readAll();
            QVERIFY2(greeting.startsWith(i < LanHost::SessionLimit(1) ? "220" : "421"), greeting.constData());
            clients.push_back(std::move(client));
        }
        QTRY_VERIFY_WITH_TIMEOUT((refused += countRefusals(followed)) > 0, 10000);
        QCOMPARE(refused, 1);
        QCOMPARE(countRefusals(other), 0);
    }
};

QTEST_GUILESS_MAIN(TestLanServer)
#include "tst_lanhost.moc"
