// The file server's commands on their way to a transcript: a slow sink (a
// transcript on a slow disk) holds no session, neither its own client's nor
// another instrument's of the same server, and still gets every line in order.
#include <QtTest>

#include "hosting/FtpCommandLineQueue.h"
#include "hosting/FileServerSource.h"
#include "tests/fileserver/FtpTestSupport.h"

#include <future>
#include <mutex>

using namespace std::chrono_literals;

namespace {

const QHostAddress kSlow(QStringLiteral("127.0.0.2"));
const QHostAddress kOther(QStringLiteral("127.0.0.3"));

// Lines as a sink got them; the sink may be held at its first line until released.
class SinkProbe
{
public:
    explicit SinkProbe(bool hold) : m_hold(hold), m_released(m_release.get_future().share()) {}
    ~SinkProbe() { Release(); }

    FtpCommandLineQueue::Sink Sink()
    {
        return [this](const QString &line) {
            {
                std::lock_guard guard(m_lock);
                m_lines << line;
            }
            // Upper bound only: a test that fails must not hang.
            if (m_hold)
                m_released.wait_for(60s);
        };
    }
    QStringList Lines() const
    {
        std::lock_guard guard(m_lock);
        return m_lines;
    }
    void Release()
    {
        if (!m_done.exchange(true))
            m_release.set_value();
    }

private:
    bool m_hold;
    std::promise<void> m_release;
    std::shared_future<void> m_released;
    std::atomic<bool> m_done{false};
    mutable std::mutex m_lock;
    QStringList m_lines;
};

std::unique_ptr<FtpTestClient> ClientFrom(const QHostAddress &address, int port)
{
    auto client = std::make_unique<FtpTestClient>();
    if (!client->Socket().bind(address, 0) || !client->Connect(port) || !client->ReadReply().startsWith("220 "))
        return nullptr;
    return client;
}

} // namespace

class TestCommandSink : public QObject
{
    Q_OBJECT

    FtpFixture m_fixture;

private slots:
    void initTestCase()
    {
        QTcpSocket probe;
        if (!probe.bind(kOther, 0))
            QSKIP("127.0.0.3 is not usable on this machine");
    }

    // Two instruments on one server, each with its transcript's sink. The
    // first one's sink is stuck in its first line: the first instrument's
    // session goes on, and so does the second's, whose lines reach its sink.
    void slowSinkHoldsNoSession()
    {
        auto server = StartTestServer(m_fixture.Home());
        QVERIFY(server);
        const int port = server->GetListeningPort();
        SinkProbe slow(true);
        SinkProbe other(false);
        FileServerSource slowSource(*server);
        FileServerSource otherSource(*server);
        slowSource.Pin(kSlow);
        otherSource.Pin(kOther);
        // A failing check must not leave the sink stuck while the sources end.
        auto release = qScopeGuard([&] { slow.Release(); });
        slowSource.SetCommandSink(slow.Sink());
        otherSource.SetCommandSink(other.Sink());

        auto first = ClientFrom(kSlow, port);
        QVERIFY(first);
        QVERIFY(first->Command("USER vqx").startsWith("331"));
        QTRY_COMPARE(slow.Lines(), QStringList{"USER vqx"}); // the sink now holds on to it

        // Its own session is not held ...
        QCOMPARE(first->Command("PASS vqx"), QStringLiteral("230 User successfully logged in."));
        QCOMPARE(first->Command("SIZE gui.znc").left(4), QStringLiteral("213 "));
        // ... nor another client's, whose commands reach its own sink meanwhile.
        auto second = ClientFrom(kOther, port);
        QVERIFY(second);
        QVERIFY(second->Command("USER vqx").startsWith("331"));
        QCOMPARE(second->Command("PASS vqx"), QStringLiteral("230 User successfully logged in."));
        QTRY_COMPARE(other.Lines(), (QStringList{"USER vqx", "PASS ***"}));
        QCOMPARE(slow.Lines(), QStringList{"USER vqx"}); // still stuck in its first line

        // Once the disk is back, the slow sink gets the rest, in order; ending
        // it returns after the last line.
        slow.Release();
        QCOMPARE(first->Command("NOOP"), QStringLiteral("200 OK"));
        slowSource.SetCommandSink({});
        QCOMPARE(slow.Lines(), (QStringList{"USER vqx", "PASS ***", "SIZE gui.znc", "NOOP"}));
        otherSource.SetCommandSink({});
    }

    // A flood while the sink is stuck is held up to a bound and then counted,
    // not kept without end.
    void floodIsBounded()
    {
        SinkProbe sink(true);
        {
            FtpCommandLineQueue queue(sink.Sink());
            queue.Push(QStringLiteral("first"));
            QTRY_COMPARE(sink.Lines().size(), 1); // held in it
            for (std::size_t k = 0; k < FtpCommandLineQueue::kMaxLines + 10; ++k)
                queue.Push(QStringLiteral("line %1").arg(k));
            sink.Release();
        } // delivers what it holds before it ends
        const QStringList lines = sink.Lines();
        QCOMPARE(lines.size(), int(FtpCommandLineQueue::kMaxLines) + 2);
        QCOMPARE(lines.at(1), QStringLiteral("line 0"));
        QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("line %1").arg(FtpCommandLineQueue::kMaxLines - 1));
        QCOMPARE(lines.last(), FtpCommandLineQueue::DroppedText(10));
    }
};

QTEST_MAIN(TestCommandSink)
#include "tst_ftpcommandlinequeue.moc"
