// Serial lines that misbehave: output that never leaves the port and replies
// that never end. Every such wait is bounded and a stop ends it at once.
#include "link/CPort.h"
#include "tests/link/TestPeers.h"

#include <QElapsedTimer>
#include <QTest>

#include <fcntl.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr int kCom = 5;

// How a line stops taking output.
enum class Stuck {
    Suspended,   // the tty's output is suspended (as a held CTS does on a UART)
    NeverRead,   // the far end never reads, so the buffer fills up
    NeverEmpties // the driver keeps reporting unsent bytes (a wedged USB adapter)
};

// Makes the line of `pty` stop draining; returns the text whose send then blocks.
QByteArray MakeStuck(Stuck stuck, PtyPair &pty, CPort &port)
{
    switch (stuck) {
    case Stuck::Suspended:
        tcflow(pty.Slave(), TCOOFF);
        return "*IDN?";
    case Stuck::NeverRead:
        return QByteArray(256 * 1024, 'x'); // far more than a pty buffers
    case Stuck::NeverEmpties:
        port.SetOutputProbe([](int) { return 1; });
        return "*IDN?";
    }
    return {};
}

// Writes the same bytes to the master until told to stop, a chunk per
// `pace` (or as fast as the line takes them): a peer whose reply never ends.
class Flood
{
public:
    Flood(int fd, QByteArray chunk, std::chrono::milliseconds pace = {})
        : m_thread([this, fd, chunk, pace] {
            const int flags = fcntl(fd, F_GETFL);
            fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            while (!m_stop) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 20) > 0)
                    (void)!::write(fd, chunk.constData(), size_t(chunk.size()));
                if (pace.count() > 0)
                    std::this_thread::sleep_for(pace); // the peer's own pace
            }
            fcntl(fd, F_SETFL, flags);
        })
    {
    }
    ~Flood()
    {
        m_stop = true;
        m_thread.join();
    }
    Flood(const Flood &) = delete;
    Flood &operator=(const Flood &) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

Q_DECLARE_METATYPE(Stuck)

class TestCPortStuckLine : public QObject
{
    Q_OBJECT

private:
    static void AddStuckRows()
    {
        QTest::addColumn<Stuck>("stuck");
        QTest::newRow("output suspended") << Stuck::Suspended;
        QTest::newRow("far end never reads") << Stuck::NeverRead;
        QTest::newRow("transmitter never empties") << Stuck::NeverEmpties;
    }

private slots:
    void sendFailsWithinItsBound_data() { AddStuckRows(); }
    void sendFailsWithinItsBound()
    {
        QFETCH(Stuck, stuck);
        PtyPair pty(kCom);
        QVERIFY(pty.IsOpen());
        CPort port;
        CPort::Timeouts t;
        t.outputMarginMs = 300;
        port.SetTimeouts(t);
        port.OpenSerial(kCom, 57600, 8, 0, 0);
        const QByteArray text = MakeStuck(stuck, pty, port);

        QElapsedTimer clock;
        clock.start();
        try {
            port.Send(text);
            QFAIL("the send returned on a line that does not drain");
        } catch (const CPortException &e) {
            QCOMPARE(e.m_strText, QStringLiteral("Send timeout"));
            QCOMPARE(e.m_nError, ETIMEDOUT);
            QCOMPARE(e.GetErrorMessage(), QStringLiteral("Send timeout ERROR #%1").arg(ETIMEDOUT));
        }
        // The bound was waited for, and not much more (the time the bytes
        // that did leave needed is small against it).
        QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));

        // The port is still usable and closes without waiting for the held output.
        QElapsedTimer closing;
        closing.start();
        QCOMPARE(port.Close(), 1);
        QVERIFY2(closing.elapsed() < 2000, qPrintable(QString::number(closing.elapsed())));
    }

    void closeKeepsWhatHasLeft()
    {
        // Only output still queued is discarded on close: a line the far end
        // has not read yet (a pseudo-terminal holds it for the reader) stays.
        PtyPair pty(kCom);
        CPort port;
        port.OpenSerial(kCom, 57600, 8, 0, 0);
        QCOMPARE(port.Send("REBOOT"), 0);
        QCOMPARE(port.Close(), 1);
        QCOMPARE(pty.Read(7), QByteArray("REBOOT\n"));
    }

    void stopEndsAnOutputWait_data() { AddStuckRows(); }
    void stopEndsAnOutputWait()
    {
        QFETCH(Stuck, stuck);
        PtyPair pty(kCom);
        CPort port;
        CPort::Timeouts t;
        t.outputMarginMs = 60000; // only the stop can end the wait
        port.SetTimeouts(t);
        port.OpenSerial(kCom, 57600, 8, 0, 0);
        const QByteArray text = MakeStuck(stuck, pty, port);

        QString thrown;
        QElapsedTimer sinceStop;
        std::thread sender([&] {
            try {
                port.Send(text);
            } catch (const CPortException &e) {
                thrown = e.m_strText;
            }
        });
        // Inside the blocked send.
        QTRY_VERIFY(port.CurrentWait() != CPort::Wait::None);
        sinceStop.start();
        port.Interrupt();
        const qint64 interruptTook = sinceStop.elapsed();
        sender.join();
        const qint64 stopTook = sinceStop.elapsed();

        QCOMPARE(thrown, QStringLiteral("Interrupted"));
        // The stop itself never waits for the line: it runs on the GUI thread.
        QVERIFY2(interruptTook < 500, qPrintable(QString::number(interruptTook)));
        QVERIFY2(stopTook < 2000, qPrintable(QString::number(stopTook)));
        port.ClearInterrupt();
        QCOMPARE(port.Close(), 1);
    }

    void slowButHealthyTransmitterIsNotHeld()
    {
        // Each byte stays in the transmitter for one character time, as on a
        // UART at 2400 baud; even with a tiny margin that is not taken for a
        // held line, and every byte reaches the far end.
        PtyPair pty(kCom);
        CPort port;
        CPort::Timeouts t;
        t.outputMarginMs = 1;
        port.SetTimeouts(t);
        port.OpenSerial(kCom, 2400, 8, 0, 0);
        using Clock = std::chrono::steady_clock;
        auto since = std::make_shared<Clock::time_point>();
        port.SetOutputProbe([since](int) {
            if (*since == Clock::time_point())
                *since = Clock::now();
            if (Clock::now() - *since < std::chrono::microseconds(10 * 1000000 / 2400))
                return 1;
            *since = Clock::time_point();
            return 0;
        });
        QElapsedTimer clock;
        clock.start();
        const QByteArray record = QByteArray(200, 'a');
        QByteArray received;
        std::thread reader([&] { received = pty.Read(int(record.size()) + 1, 20000); });
        QCOMPARE(port.Send(record), 0);
        reader.join();
        QCOMPARE(received, record + '\n');
        // Paced: each byte waited for its character time.
        QVERIFY2(clock.elapsed() >= 201 * 4, qPrintable(QString::number(clock.elapsed())));
    }

    void endlessLineIsCut_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<int>("paceMs");
        QTest::addColumn<int>("replyMs");
        QTest::newRow("dribble without LF, cut by time") << QByteArray("x") << 50 << 400;
        QTest::newRow("flood without LF, cut by length") << QByteArray(1024, 'y') << 0 << 60000;
    }

    void endlessLineIsCut()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(int, paceMs);
        QFETCH(int, replyMs);
        PtyPair pty(kCom);
        CPort port;
        CPort::Timeouts t;
        t.replyMs = replyMs;
        port.SetTimeouts(t);
        port.OpenSerial(kCom, 57600, 8, 0, 0);
        Flood flood(pty.Master(), chunk, std::chrono::milliseconds(paceMs));

        QByteArray reply;
        QElapsedTimer clock;
        clock.start();
        const int length = port.Receive(reply);
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(length > 0);
        QVERIFY(length <= CPort::kMaxReply);
        QCOMPARE(reply.size(), qsizetype(length));
        QVERIFY(!reply.contains('\n'));
        if (replyMs > 10000)
            QCOMPARE(length, CPort::kMaxReply); // a fast flood meets the length bound first
        else
            QVERIFY2(clock.elapsed() >= replyMs - 50, qPrintable(QString::number(clock.elapsed())));
    }

    void cutLineGoesOnWithTheNextRead()
    {
        PtyPair pty(kCom);
        CPort port;
        port.OpenSerial(kCom, 57600, 8, 0, 0);
        QByteArray line(CPort::kMaxReply + 10, 'z');
        line += "req\n";
        std::thread writer([&] { QVERIFY(pty.Write(line)); });
        QByteArray first;
        QByteArray second;
        QCOMPARE(port.Receive(first), CPort::kMaxReply);
        QCOMPARE(port.Receive(second), 14);
        writer.join();
        QCOMPARE(first + second, line);
    }

    void stopEndsAnEndlessLine()
    {
        PtyPair pty(kCom);
        CPort port;
        CPort::Timeouts t;
        t.replyMs = 60000;
        port.SetTimeouts(t);
        port.OpenSerial(kCom, 2400, 8, 0, 0);
        Flood flood(pty.Master(), "x", std::chrono::milliseconds(50)); // never silent, never ends
        QString thrown;
        std::thread reader([&] {
            QByteArray reply;
            try {
                port.Receive(reply);
            } catch (const CPortException &e) {
                thrown = e.m_strText;
            }
        });
        QTRY_COMPARE(port.CurrentWait(), CPort::Wait::Input); // between two bytes of the flood
        QElapsedTimer clock;
        clock.start();
        port.Interrupt();
        reader.join();
        QCOMPARE(thrown, QStringLiteral("Interrupted"));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestCPortStuckLine)
#include "tst_cport_stuckline.moc"
