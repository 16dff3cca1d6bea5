// The TCP side of CPort, against loopback listeners.
#include "link/CPort.h"
#include "tests/link/TestPeers.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Turns the outcome of a call into one string to compare: the exception's m_strText, or the marker
// "<no exception>" when the call returns. A call that wrongly succeeds thus shows up as readable
// text in the failed QCOMPARE. Exceptions of other types pass through.
QString TextOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const CPortException &e) {
        return e.m_strText;
    }
    return QStringLiteral("<no exception>");
}

// Makes a single write and does not retry: a short write and an error (-1) both differ from the
// size and give false. The largest payload the tests pass is two pieces of 2048 bytes.
bool WriteAll(int fd, const QByteArray &bytes)
{
    return ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
}

// Gathers input until at least count bytes are there. It returns less after ms of silence, at end
// of stream or on an error, so callers compare the content. It may also return more than count,
// because one read takes up to 4096 bytes; a surplus byte behind the expected ones can therefore
// show up.
QByteArray ReadSome(int fd, int count, int ms = 2000)
{
    QByteArray got;
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        // The limit starts anew with each poll: it bounds a pause between arrivals, not the whole
        // transfer.
        if (::poll(&p, 1, ms) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

// An accepted connection, closed when it goes out of scope.
struct Peer
{
    // Takes ownership of the descriptor. A negative one from a failed accept is allowed, since
    // Close skips it.
    explicit Peer(int descriptor) : fd(descriptor) {}
    ~Peer() { Close(); }
    // A copy would close the same descriptor a second time, perhaps after its number has been
    // given to another file.
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    // Can be called early to end the connection in mid-test. Setting fd to -1 makes the
    // destructor's later call do nothing.
    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fd;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot it is named after. The class has no fields: each test builds its
// own listener and CPort, so no connection carries over from one test to the next.
class TestCPortTcp : public QObject
{
    Q_OBJECT

private slots:
    void connectWritesTraceLine()
    {
        // Nothing accepts this connection. The kernel completes the handshake for a listening
        // socket, so ConnectTcp can succeed without it.
        LoopbackListener listener;
        QVERIFY(listener.Port() > 0);
        QTemporaryFile capture;
        QVERIFY(capture.open());

        // Text still in the stdio buffer would otherwise be written to the capture file and spoil
        // the exact comparison.
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(capture.handle(), STDOUT_FILENO);
        CPort port;
        // The result is only stored here. A failed check returns from the test at once, which
        // would leave stdout pointing at the file.
        const int result = port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port());
        // Pushes the trace line into the capture file before the real stdout is put back; later it
        // would go to the console.
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);

        QCOMPARE(result, 0);
        QVERIFY(port.IsConnected());
        QCOMPARE(port.Kind(), CPort::ConnTcp);
        // The duplicated descriptor shares its file offset with capture, so the write through
        // stdout has moved it to the end. Without the seek there would be nothing to read.
        capture.seek(0);
        QCOMPARE(capture.readAll(), QByteArray("127.0.0.1:") + QByteArray::number(listener.Port()) + '\n');
        QCOMPARE(port.LocalAddress(), QStringLiteral("127.0.0.1"));
        QCOMPARE(port.PeerAddress(), QStringLiteral("127.0.0.1"));
        QCOMPARE(port.Close(), 1);
        QVERIFY(!port.IsConnected());
        QCOMPARE(port.LocalAddress(), QString());
        QCOMPARE(port.PeerAddress(), QString());
        QCOMPARE(port.Kind(), CPort::ConnTcp); // the kind survives Close
    }

    void hostNamesResolve()
    {
        LoopbackListener listener;
        CPort port;
        QCOMPARE(port.ConnectTcp(QStringLiteral("localhost"), listener.Port()), 0);
        // The accepted connection shows that the name led to this listener and not just to some
        // address.
        Peer peer(listener.Accept());
        QVERIFY(peer.fd >= 0);
    }

    void sendAppendsLf_data()
    {
        QTest::addColumn<QByteArray>("text");
        // An empty text still puts the line feed on the wire, so Send returns 1.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("command") << QByteArray("SYST:COMM:ECH ON");
        QTest::newRow("large") << QByteArray(300000, 'x');
    }

    void sendAppendsLf()
    {
        QFETCH(QByteArray, text);
        LoopbackListener listener;
        CPort port;
        port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port());
        Peer peer(listener.Accept());
        QByteArray received;
        // The reading runs beside Send because 300000 bytes may not fit in the socket buffers.
        // Read afterwards in the same thread, Send could wait for room that nobody makes.
        std::thread reader([&] { received = ReadSome(peer.fd, int(text.size()) + 1); });
        const int sent = port.Send(text);
        // Joined before the checks: received belongs to the reader until then, and a failed check
        // would return with the thread still joinable, which ends the process.
        reader.join();
        // The line feed is counted: the 16 characters of "SYST:COMM:ECH ON" give 17.
        QCOMPARE(sent, int(text.size()) + 1);
        QCOMPARE(received, text + '\n');
    }

    void receive_data()
    {
        QTest::addColumn<QByteArray>("held");       // what the caller's string holds
        QTest::addColumn<QByteArray>("arriving");   // what the peer sends at once
        QTest::addColumn<bool>("peerCloses");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("waitsForContinuation");

        // The rows are built around a piece of 2048 bytes. A full piece may have a continuation,
        // so the rows let it be followed by a close, by more data or by silence; only the silent
        // one is expected to use up the continuation wait.
        const QByteArray full(2048, 'a');
        QTest::newRow("appends") << QByteArray("abc") << QByteArray("OK\n") << false << QByteArray("abcOK\n") << false;
        QTest::newRow("no terminator needed") << QByteArray() << QByteArray("OK") << false << QByteArray("OK") << false;
        QTest::newRow("one short of a piece") << QByteArray() << QByteArray(2047, 'b') << false << QByteArray(2047, 'b') << false;
        QTest::newRow("full piece then close") << QByteArray() << full << true << full << false;
        QTest::newRow("full piece then more") << QByteArray() << full + "tail" << false << full + "tail" << false;
        QTest::newRow("two full pieces then close") << QByteArray("x") << full + full << true << "x" + full + full << false;
        QTest::newRow("full piece then silence") << QByteArray() << full << false << full << true;
    }

    void receive()
    {
        QFETCH(QByteArray, held);
        QFETCH(QByteArray, arriving);
        QFETCH(bool, peerCloses);
        QFETCH(QByteArray, reply);
        QFETCH(bool, waitsForContinuation);

        LoopbackListener listener;
        CPort port;
        CPort::Timeouts t;
        // Only the continuation wait is shortened. The other waits keep their defaults, so a row
        // that fell into the receive wait would break the 3 s bound.
        t.continuationMs = 300;
        port.SetTimeouts(t);
        port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port());
        Peer peer(listener.Accept());
        QVERIFY(WriteAll(peer.fd, arriving));
        // The bytes already written stay readable after the close, and the end of the stream
        // follows them.
        if (peerCloses)
            peer.Close();

        QByteArray got = held;
        QElapsedTimer clock;
        clock.start();
        // The count is the length of the whole string, held bytes included: "abc" plus "OK\n"
        // gives 6, not 3.
        QCOMPARE(port.Receive(got), int(reply.size()));
        QCOMPARE(got, reply);
        // The lower bound is 10 ms under the 300 ms wait to allow for timer rounding.
        if (waitsForContinuation)
            QVERIFY2(clock.elapsed() >= 290 && clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        else
            QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed()))); // far below the 7 s wait
    }

    void receiveAfterPeerClosedReturnsWhatIsHeld()
    {
        LoopbackListener listener;
        CPort port;
        port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port());
        Peer peer(listener.Accept());
        QVERIFY(WriteAll(peer.fd, "PART"));
        peer.Close(); // the instrument goes away in the middle of its reply
        QByteArray reply;
        QCOMPARE(port.Receive(reply), 4);
        // The second call finds only the end of the stream. With bytes held it returns their count
        // again and does not throw.
        QCOMPARE(port.Receive(reply), 4);
        QCOMPARE(reply, QByteArray("PART"));
        // Writing to the vanished peer fails with "Send" (reset), never SIGPIPE.
        // The first write may still be taken before the reset comes back.
        QString text = QStringLiteral("<no exception>");
        // Ends at the first exception whatever its text, so a wrong one reaches the comparison
        // below.
        for (int i = 0; i < 50 && text == QStringLiteral("<no exception>"); ++i)
            text = TextOf([&] { port.Send("X"); });
        QCOMPARE(text, QStringLiteral("Send"));
    }

    void receiveTimeout()
    {
        LoopbackListener listener;
        CPort port;
        CPort::Timeouts t;
        t.receiveMs = 300;
        port.SetTimeouts(t);
        port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port());
        Peer peer(listener.Accept()); // never answers
        // Filled beforehand to show that a timeout leaves the caller's bytes alone.
        QByteArray reply = "kept";
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(TextOf([&] { port.Receive(reply); }), QStringLiteral("Receive timeout"));
        QVERIFY2(clock.elapsed() >= 290 && clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(reply, QByteArray("kept"));
        // A timeout does not give up the connection.
        QVERIFY(port.IsConnected());
    }

    void sendTimeoutWhenPeerStopsReading()
    {
        LoopbackListener listener;
        CPort port;
        CPort::Timeouts t;
        t.sendMs = 200;
        port.SetTimeouts(t);
        port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port());
        Peer peer(listener.Accept()); // never reads: the buffers fill up
        // One MiB a time, up to 200 times, offers far more than the socket buffers hold, so some
        // Send finds no room for 200 ms.
        const QByteArray chunk(1 << 20, 'z');
        QString text;
        // If no Send throws, text stays empty and the comparison fails instead of the loop running
        // on.
        for (int i = 0; i < 200 && text.isEmpty(); ++i) {
            try {
                port.Send(chunk);
            } catch (const CPortException &e) {
                text = e.m_strText;
            }
        }
        QCOMPARE(text, QStringLiteral("Send timeout"));
    }

    void connectFailures_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("useClosedPort");
        QTest::addColumn<QString>("text");
        // The top-level domain "invalid" is reserved and never resolves, so the lookup fails on
        // any network.
        QTest::newRow("unknown host") << "no-such-host.invalid" << false << "GetHostByName";
        QTest::newRow("empty host") << "" << false << "GetHostByName";
        QTest::newRow("refused") << "127.0.0.1" << true << "Connect";
    }

    void connectFailures()
    {
        QFETCH(QString, host);
        QFETCH(bool, useClosedPort);
        QFETCH(QString, text);

        // The host name rows fail in the lookup, before a port number matters.
        int port = 1;
        if (useClosedPort) {
            // The listener lives only inside this block. Its number is kept as a port on which
            // nobody listens any more, so the connect is refused.
            LoopbackListener gone;
            port = gone.Port();
        }
        // Counted before link exists and again after it is destroyed, so a socket left over from
        // the failed connect would show as a difference.
        const int before = OpenFdCount();
        {
            CPort link;
            QElapsedTimer clock;
            clock.start();
            QCOMPARE(TextOf([&] { link.ConnectTcp(host, port); }), text);
            QVERIFY(clock.elapsed() < 10000);
            // The socket stays held until Close.
            QVERIFY(link.IsConnected());
            QCOMPARE(link.LocalAddress(), QString());
            QCOMPARE(link.Close(), 1);
            QVERIFY(!link.IsConnected());
        }
        QCOMPARE(OpenFdCount(), before);
    }

    void connectGivesUpAfterItsTimeout()
    {
        // A listener whose accept queue is full drops further SYNs, so a
        // connect to it hangs until the connect time-out.
        LoopbackListener listener(0);
        std::vector<int> fillers;
        // The first connects take the places in the accept queue and the rest stay pending. Their
        // results are ignored, and SOCK_NONBLOCK keeps this loop from hanging on them.
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(listener.Port()));
            ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
            // Kept open to the end of the test, because the second connect below needs the queue
            // to be full as well.
            fillers.push_back(fd);
        }
        CPort port;
        CPort::Timeouts t;
        t.connectMs = 400;
        port.SetTimeouts(t);
        QElapsedTimer clock;
        clock.start();
        // Caught here and not through TextOf, which would lose m_nError.
        try {
            port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port());
            QFAIL("no exception");
        } catch (const CPortException &e) {
            QCOMPARE(e.m_strText, QStringLiteral("Connect"));
            QCOMPARE(e.m_nError, ETIMEDOUT);
        }
        QVERIFY2(clock.elapsed() >= 390 && clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

        // The same hang is cut short at once by a stop request.
        port.Close();
        // Back to the long default wait, so that a return within 2 s can only come from the
        // interrupt and not from the 400 ms limit.
        port.SetTimeouts(CPort::Timeouts());
        QString text;
        // Atomic because it is read while the connector still runs. The plain text is read only
        // after the join.
        std::atomic<bool> returned{false};
        // Read before the thread starts. Read later, it might already include the wait, and the
        // growth looked for below would never come.
        const unsigned waits = port.WaitCount();
        std::thread connector([&] {
            text = TextOf([&] { port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port()); });
            returned = true;
        });
        // The connect waits (21 s by default) and nothing else has ended it.
        QTRY_VERIFY(port.WaitCount() > waits);
        QVERIFY(!returned);
        clock.restart();
        port.Interrupt();
        connector.join();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(text, QStringLiteral("Interrupted"));
        for (const int fd : fillers)
            ::close(fd);
    }

    void interruptWakesBlockedReceive()
    {
        LoopbackListener listener;
        CPort port; // the 7 s receive wait
        port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port());
        Peer peer(listener.Accept());
        QString text;
        std::atomic<bool> returned{false};
        // Taken before the reader starts, so that any growth comes from its Receive.
        const unsigned waits = port.WaitCount();
        std::thread reader([&] {
            QByteArray reply;
            text = TextOf([&] { port.Receive(reply); });
            returned = true;
        });
        // The receive waits (7 s) for a peer that says nothing: only the interrupt ends it now.
        QTRY_VERIFY(port.WaitCount() > waits);
        QVERIFY(!returned);
        QElapsedTimer clock;
        clock.start();
        port.Interrupt();
        reader.join();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(text, QStringLiteral("Interrupted"));

        // The interrupt ended the wait but not the connection: once it is cleared, the same socket
        // delivers the next reply.
        port.ClearInterrupt();
        QVERIFY(WriteAll(peer.fd, "OK\n"));
        QByteArray reply;
        QCOMPARE(port.Receive(reply), 3);
    }

    void closedSocketReportsSendAndReceive()
    {
        LoopbackListener listener;
        CPort port;
        port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port());
        port.Close();
        QByteArray reply;
        // With no socket each call fails under its own name, at once and not as a timeout.
        QCOMPARE(TextOf([&] { port.Send("X"); }), QStringLiteral("Send"));
        QCOMPARE(TextOf([&] { port.Receive(reply); }), QStringLiteral("Receive"));
        QCOMPARE(port.Close(), 1); // nothing left to close
    }

    void noDescriptorLeaks()
    {
        LoopbackListener listener;
        // The listener is already open here, so it counts on both sides of the comparison.
        const int before = OpenFdCount();
        {
            CPort port;
            port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port());
            // The unnamed Peer closes the accepted end when this statement finishes, leaving only
            // the port's own socket to be counted.
            Peer(listener.Accept());
            port.Close();
            port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port());
            Peer(listener.Accept());
            port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port()); // reconnect releases the old socket
            Peer(listener.Accept());
        } // destroyed while connected
        // Three connects, released in three ways: by Close, by the reconnect and by the
        // destructor. A miss in one of them would raise the count by one.
        QCOMPARE(OpenFdCount(), before);
    }
};

QTEST_GUILESS_MAIN(TestCPortTcp)
#include "tst_cport_tcp.moc"
