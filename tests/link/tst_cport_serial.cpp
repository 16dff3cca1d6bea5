// The serial side of CPort, through a real pseudo-terminal pair.
#include "link/CPort.h"
#include "tests/link/LineProbe.h"
#include "link/SerialLine.h"
#include "tests/link/TestPeers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <termios.h>

#include <atomic>
#include <cerrno>
#include <thread>

// Drives CPort's serial calls over a pseudo-terminal: PtyPair provides the line behind a COM
// number, the port opens it by that number, and the test plays the instrument at the other end.
// The pair has to exist before OpenSerial is called. Cases about missing or unsuitable devices
// point a TAVRIN_COMn variable at a path instead; the environment is shared by the whole process,
// so they unset it again. Reads that must block run on a second thread, and WaitCount() tells the
// main thread when such a read has really begun to wait.
class TestCPortSerial : public QObject
{
    Q_OBJECT

private:
    // The cases without a pseudo-terminal use the numbers 1, 3, 8 and 9, so the variables they set
    // and unset stay clear of this one.
    static constexpr int kCom = 7;

    // Changes the serial read wait alone; the other limits keep their defaults.
    static CPort::Timeouts ShortRead(int ms)
    {
        CPort::Timeouts t;
        t.serialReadMs = ms;
        return t;
    }

private slots:
    // COMn: TAVRIN_COMn when set, else the n-th port present; nothing when
    // fewer are present (the port list's own order is tested with it).
    void deviceNames()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The folder holds a single entry, so COM1 exists and COM3 does not. The expected name is
        // the link's target, not the path of the link.
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), folder.filePath(QStringLiteral("usb-Adapter_A1-if00-port0"))));
        qputenv("TAVRIN_PORTS_DIR", folder.path().toLocal8Bit());
        // A value inherited from the caller's environment would take precedence over the folder
        // and spoil both lookups.
        qunsetenv("TAVRIN_COM1");
        qunsetenv("TAVRIN_COM3");
        QCOMPARE(CPort::DeviceForComPort(1), QStringLiteral("/dev/null"));
        QCOMPARE(CPort::DeviceForComPort(3), QString());
        qputenv("TAVRIN_COM3", "/dev/ttyUSB0");
        QCOMPARE(CPort::DeviceForComPort(3), QStringLiteral("/dev/ttyUSB0"));
        qunsetenv("TAVRIN_COM3");
        qunsetenv("TAVRIN_PORTS_DIR");
    }

    void lineSettings_data()
    {
        // The first four columns go into OpenSerial, the other five are what must come out.
        // otherRate marks a speed that is set as a plain number because termios has no B constant
        // for it.
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<unsigned>("speed");
        QTest::addColumn<bool>("otherRate");
        QTest::addColumn<unsigned>("size");
        QTest::addColumn<unsigned>("parityFlags");
        QTest::addColumn<bool>("twoStops");

        const unsigned none = 0;
        QTest::newRow("session 57600 8N1") << 57600 << 8 << 0 << 0 << 57600u << false << unsigned(CS8) << none << false;
        // Parity codes as the rows show them: 0 none, 1 odd, 2 even, 3 mark, 4 space. Stop bit
        // codes are 0 for one, 1 for one and a half, 2 for two; termios has a single flag for more
        // than one stop bit, so codes 1 and 2 both expect CSTOPB.
        QTest::newRow("9600 7E2") << 9600 << 7 << 2 << 2 << 9600u << false << unsigned(CS7) << unsigned(PARENB) << true;
        QTest::newRow("115200 odd") << 115200 << 8 << 1 << 0 << 115200u << false << unsigned(CS8) << unsigned(PARENB | PARODD) << false;
        QTest::newRow("110 5 bits mark 1.5") << 110 << 5 << 3 << 1 << 110u << false << unsigned(CS5) << unsigned(PARENB | PARODD | CMSPAR) << true;
        QTest::newRow("19200 6 bits space") << 19200 << 6 << 4 << 0 << 19200u << false << unsigned(CS6) << unsigned(PARENB | CMSPAR) << false;
        QTest::newRow("14400 numeric rate") << 14400 << 8 << 0 << 0 << 14400u << true << unsigned(CS8) << none << false;
        QTest::newRow("56000 numeric rate") << 56000 << 8 << 0 << 0 << 56000u << true << unsigned(CS8) << none << false;
        QTest::newRow("256000 numeric rate") << 256000 << 8 << 0 << 0 << 256000u << true << unsigned(CS8) << none << false;
        // A rate that is not supported is replaced by 57600 and the open still succeeds. For 0
        // this matters most, since termios takes speed zero as a request to hang up.
        QTest::newRow("rate above list -> 57600") << 57601 << 8 << 0 << 0 << 57600u << false << unsigned(CS8) << none << false;
        QTest::newRow("rate 0 -> 57600") << 0 << 8 << 0 << 0 << 57600u << false << unsigned(CS8) << none << false;
        QTest::newRow("rate -1 -> 57600") << -1 << 8 << 0 << 0 << 57600u << false << unsigned(CS8) << none << false;
        // Each bad value is replaced on its own and the rest of the request stands: 9 or 4 data
        // bits become 8 while the rate remains 9600.
        QTest::newRow("9 data bits -> 8") << 9600 << 9 << 0 << 0 << 9600u << false << unsigned(CS8) << none << false;
        QTest::newRow("4 data bits -> 8") << 9600 << 4 << 0 << 0 << 9600u << false << unsigned(CS8) << none << false;
        QTest::newRow("parity 7 -> none") << 9600 << 8 << 7 << 0 << 9600u << false << unsigned(CS8) << none << false;
        QTest::newRow("parity -1 -> none") << 9600 << 8 << -1 << 0 << 9600u << false << unsigned(CS8) << none << false;
        QTest::newRow("stop bits 3 -> one") << 9600 << 8 << 0 << 3 << 9600u << false << unsigned(CS8) << none << false;
    }

    void lineSettings()
    {
        QFETCH(int, baud);
        QFETCH(int, dataBits);
        QFETCH(int, parity);
        QFETCH(int, stopBits);
        QFETCH(unsigned, speed);
        QFETCH(bool, otherRate);
        QFETCH(unsigned, size);
        QFETCH(unsigned, parityFlags);
        QFETCH(bool, twoStops);

        PtyPair pty(kCom);
        QVERIFY(pty.IsOpen());
        CPort port;
        QCOMPARE(port.OpenSerial(kCom, baud, dataBits, parity, stopBits), 0);
        QVERIFY(port.IsConnected());

        // The character format as requested of the driver...
        const unsigned format = size | parityFlags | (twoStops ? unsigned(CSTOPB) : 0u);
        QCOMPARE(SerialLine::CharacterFlags(SerialLine::Normalise(baud, dataBits, parity, stopBits)), format);

        // ...and as the tty holds it. A pseudo-terminal forces CS8 and clears
        // PARENB, so only the other format bits can be read back there.
        const LineProbe line = ProbeLine(pty.Slave());
        QVERIFY(line.ok);
        // For 9600 7E2 the full format is CS7, PARENB and CSTOPB, of which only CSTOPB is left to
        // compare here; the mark parity row still compares PARODD, CMSPAR and CSTOPB.
        const unsigned kept = PARODD | CMSPAR | CSTOPB;
        QCOMPARE(line.cflag & kept, format & kept);
        QCOMPARE(line.otherRate, otherRate);
        QCOMPARE(line.ospeed, speed);
        if (!otherRate) {
            // Cross-check the listed rates through the C library as well.
            termios tio{};
            QCOMPARE(tcgetattr(pty.Slave(), &tio), 0);
            // The chain ends in B19200 for whatever is left over, so a new listed rate in the
            // table needs its own branch here.
            const speed_t expected = speed == 57600 ? B57600 : speed == 9600 ? B9600 : speed == 115200 ? B115200 : speed == 110 ? B110 : B19200;
            QCOMPARE(cfgetospeed(&tio), expected);
        }

        // No hardware handshake (output must not wait for CTS on a three-wire
        // cable), receiver on, modem status ignored; raw both ways.
        QCOMPARE(line.cflag & CRTSCTS, 0u);
        QVERIFY(line.cflag & CREAD);
        QVERIFY(line.cflag & CLOCAL);
        // ICRNL would turn the CR of "OK\r\n" into a second line end, ISTRIP would clear the top
        // bit of binary bytes, and IXON would swallow two byte values as flow control.
        QCOMPARE(line.iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        QCOMPARE(line.oflag & OPOST, 0u);
        // ICANON would hold back a line without LF, which receiveEndsAtSilence expects to get, and
        // ECHO would send the instrument's replies back to it.
        QCOMPARE(line.lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        // Success is 1 for Close but 0 for OpenSerial and Send.
        QCOMPARE(port.Close(), 1);
        QVERIFY(!port.IsConnected());
    }

    void receiveSplitsLinesAtLf()
    {
        PtyPair pty(kCom);
        CPort port;
        port.OpenSerial(kCom, 57600, 8, 0, 0);
        // Both lines arrive in one write, so the first Receive must stop at its LF and leave the
        // rest for the second. The counts include the line ends: 4 for "OK\r\n", 5 for "NEXT\n".
        QVERIFY(pty.Write("OK\r\nNEXT\n"));
        QByteArray reply = "stale";
        QCOMPARE(port.Receive(reply), 4);
        QCOMPARE(reply, QByteArray("OK\r\n"));
        QCOMPARE(port.Receive(reply), 5);
        QCOMPARE(reply, QByteArray("NEXT\n"));
    }

    void receiveEndsAtSilence_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("line without LF") << QByteArray("PARTIAL");
    }

    void receiveEndsAtSilence()
    {
        QFETCH(QByteArray, sent);
        PtyPair pty(kCom);
        CPort port;
        port.SetTimeouts(ShortRead(200));
        port.OpenSerial(kCom, 57600, 8, 0, 0);
        if (!sent.isEmpty())
            QVERIFY(pty.Write(sent));
        // Old content shows that Receive replaces the buffer, even when nothing arrives.
        QByteArray reply = "stale";
        QElapsedTimer clock;
        clock.start();
        // Silence is a normal end, not an error: the result is the number of bytes so far, 0 or 7
        // in these rows.
        QCOMPARE(port.Receive(reply), int(sent.size()));
        QCOMPARE(reply, sent);
        // The lower limit leaves 10 ms for timer rounding below the 200 ms wait; the upper one is
        // wide so that a busy machine does not fail the case.
        QVERIFY2(clock.elapsed() >= 190, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }

    void receiveWaitsAboutOneSecondByDefault()
    {
        PtyPair pty(kCom);
        CPort port;
        port.OpenSerial(kCom, 57600, 8, 0, 0);
        QByteArray reply;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(port.Receive(reply), 0);
        QVERIFY(reply.isEmpty());
        QVERIFY2(clock.elapsed() >= 990 && clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

    // The far end goes away (an adapter pulled, the instrument's side of the
    // line closed): a read fails at once with the line's error, whether it
    // was already waiting or comes later, instead of waiting for ever.
    void peerHangsUp_data()
    {
        QTest::addColumn<bool>("whileWaiting");
        QTest::newRow("before the read") << false;
        QTest::newRow("while the read waits") << true;
    }
    void peerHangsUp()
    {
        QFETCH(bool, whileWaiting);
        PtyPair pty(kCom);
        CPort port;
        port.SetTimeouts(ShortRead(60000)); // a wait that only the hang-up can end
        port.OpenSerial(kCom, 57600, 8, 0, 0);
        QVERIFY(pty.Write("HAL"));
        QByteArray reply;
        // "HAL" has no LF, so only silence ends this first read and it needs a short wait. The
        // long one is put back afterwards, which also shows that timeouts can change on an open
        // port.
        port.SetTimeouts(ShortRead(200));
        QCOMPARE(port.Receive(reply), 3); // the bytes before the hang-up
        port.SetTimeouts(ShortRead(60000));

        QString text;
        int error = 0;
        std::atomic<bool> returned{false};
        // The exception has to be caught inside the lambda: one that leaves a thread's function
        // ends the process. text and error need no lock because the main thread reads them only
        // after the join.
        auto read = [&] {
            try {
                QByteArray more;
                port.Receive(more);
            } catch (const CPortException &e) {
                text = e.m_strText;
                error = e.m_nError;
            }
            returned = true;
        };
        QElapsedTimer clock;
        if (whileWaiting) {
            // Taken before the thread starts; otherwise the reader's wait might already be counted
            // and the check below would never see the number rise.
            const unsigned waits = port.WaitCount();
            std::thread reader(read);
            QTRY_VERIFY(port.WaitCount() > waits); // inside its wait
            QVERIFY(!returned);
            clock.start();
            pty.CloseMaster();
            reader.join();
        } else {
            pty.CloseMaster();
            clock.start();
            read();
        }
        // Far below the 60 s read wait, so a read that merely timed out cannot pass.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(text, QStringLiteral("Receive"));
        QCOMPARE(error, EIO);
        QCOMPARE(port.Send("X"), 0); // a failed write is skipped
        QCOMPARE(port.Close(), 1);
    }

    void sendAppendsLf_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("command") << QByteArray("*IDN?");
        // The length is given because the text begins with a zero byte; without it the array would
        // come out empty.
        QTest::newRow("binary bytes") << QByteArray("\x00\x7f\xff\r", 4);
    }

    void sendAppendsLf()
    {
        QFETCH(QByteArray, text);
        PtyPair pty(kCom);
        CPort port;
        port.OpenSerial(kCom, 57600, 8, 0, 0);
        QCOMPARE(port.Send(text), 0);
        // One byte more than the text, for the LF. The empty row therefore still expects a single
        // "\n" on the line.
        QCOMPARE(pty.Read(int(text.size()) + 1), text + '\n');
    }

    void sendWithoutDeviceSendsNothing()
    {
        PtyPair pty(kCom);
        CPort port;
        port.OpenSerial(kCom, 57600, 8, 0, 0);
        port.Close();
        // A port that was opened and closed does not throw as a never opened one does: Send
        // returns 1 and Receive returns 0 with the buffer emptied.
        QCOMPARE(port.Send("X"), 1);
        QByteArray reply = "stale";
        QCOMPARE(port.Receive(reply), 0);
        QVERIFY(reply.isEmpty());
    }

    void missingDevice()
    {
        qputenv("TAVRIN_COM8", "/nonexistent/ttyTavrin");
        CPort port;
        try {
            port.OpenSerial(8, 57600, 8, 0, 0);
            QFAIL("no exception");
        } catch (const CPortException &e) {
            QCOMPARE(e.m_strText, QStringLiteral("Error: invalid_handle_value\n"));
            // The number is the system's reason for the failed open, here a path that does not
            // exist.
            QCOMPARE(e.m_nError, ENOENT);
        }
        qunsetenv("TAVRIN_COM8");
        // The failed handle counts as connected until Close clears it.
        QVERIFY(port.IsConnected());
        // Nothing is sent, yet the result is 0, unlike the 1 that Send gives after Close.
        QCOMPARE(port.Send("X"), 0);
        QCOMPARE(port.Close(), 1);
        QVERIFY(!port.IsConnected());
    }

    void portAlreadyInUse()
    {
        PtyPair pty(kCom);
        CPort first;
        first.OpenSerial(kCom, 57600, 8, 0, 0);
        CPort second;
        try {
            // The line must be refused even to a second CPort in the same process. The text
            // matches that of a missing device, so only the number tells the two apart.
            second.OpenSerial(kCom, 57600, 8, 0, 0);
            QFAIL("no exception");
        } catch (const CPortException &e) {
            QCOMPARE(e.m_strText, QStringLiteral("Error: invalid_handle_value\n"));
            QCOMPARE(e.m_nError, EWOULDBLOCK);
        }
        QVERIFY(second.IsConnected());
        // Clears the failed handle; once the first port is closed as well, the same object can
        // open the line.
        second.Close();
        first.Close();
        QCOMPARE(second.OpenSerial(kCom, 57600, 8, 0, 0), 0); // free again
    }

    void notATerminal()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        // An ordinary file opens without trouble but has no terminal settings, so the failure
        // comes one step later than in missingDevice, with ENOTTY.
        qputenv("TAVRIN_COM9", file.fileName().toLocal8Bit());
        // Counted after the temporary file is open, so that its descriptor does not show up in the
        // differences below.
        const int before = OpenFdCount();
        CPort port;
        try {
            port.OpenSerial(9, 57600, 8, 0, 0);
            QFAIL("no exception");
        } catch (const CPortException &e) {
            QCOMPARE(e.m_strText, QStringLiteral("Error: no getcommstate\n"));
            QCOMPARE(e.m_nError, ENOTTY);
        }
        qunsetenv("TAVRIN_COM9");
        // The device stays open until the caller closes it.
        QVERIFY(port.IsConnected());
        QCOMPARE(OpenFdCount(), before + 2); // the device and the port's wake-up eventfd
        port.Close();
        // Close gives back the device only; the eventfd stays with the port object.
        QCOMPARE(OpenFdCount(), before + 1);
    }

    void interruptWakesBlockedRead()
    {
        PtyPair pty(kCom);
        CPort port;
        port.SetTimeouts(ShortRead(30000));
        port.OpenSerial(kCom, 57600, 8, 0, 0);
        QString text;
        std::atomic<bool> returned{false};
        // Read before the reader starts, so that its wait is certain to raise the count.
        const unsigned waits = port.WaitCount();
        std::thread reader([&] {
            QByteArray reply;
            try {
                port.Receive(reply);
            } catch (const CPortException &e) {
                text = e.m_strText;
            }
            returned = true;
        });
        // The read has reached its wait and nothing else has ended it: only
        // the interrupt can (the line is silent for 30 s).
        QTRY_VERIFY(port.WaitCount() > waits);
        QVERIFY(!returned);
        QElapsedTimer clock;
        clock.start();
        port.Interrupt();
        reader.join();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        // "Interrupted" sets a stop apart from a line error, which reports "Receive" in
        // peerHangsUp.
        QCOMPARE(text, QStringLiteral("Interrupted"));
        QVERIFY(port.IsInterrupted());

        // Later calls throw too until the request is cleared.
        QByteArray reply;
        // The request outlasts the read it ended, so a caller that goes on to another call is
        // stopped there too.
        QVERIFY_THROWS_EXCEPTION(CPortException, port.Receive(reply));
        QVERIFY_THROWS_EXCEPTION(CPortException, port.Send("X"));
        QVERIFY_THROWS_EXCEPTION(CPortException, port.Sleep(10000));
        port.ClearInterrupt();
        QVERIFY(!port.IsInterrupted());
        // The interrupt did not close the line: after clearing, the next read works without a new
        // OpenSerial.
        QVERIFY(pty.Write("OK\n"));
        QCOMPARE(port.Receive(reply), 3);
    }

    void noDescriptorLeaks()
    {
        // Counted before the pair and the ports exist, so everything they open must be gone after
        // the block.
        const int before = OpenFdCount();
        {
            PtyPair pty(kCom);
            CPort port;
            port.OpenSerial(kCom, 57600, 8, 0, 0);
            port.Close();
            port.OpenSerial(kCom, 9600, 8, 0, 0);
            // The earlier handle has to be let go before the new open, or the port would find the
            // line in use by itself.
            port.OpenSerial(kCom, 9600, 8, 0, 0); // reopening releases the first
            CPort other; // fails (in use) and is destroyed without Close
            QVERIFY_THROWS_EXCEPTION(CPortException, other.OpenSerial(kCom, 57600, 8, 0, 0));
        } // port is destroyed while open
        QCOMPARE(OpenFdCount(), before);
    }
};

QTEST_GUILESS_MAIN(TestCPortSerial)
#include "tst_cport_serial.moc"
