// A serial conversation with the simulator through its pseudo-terminal: the
// test plays the PC (commands, then records and acknowledgement waits).
#include "tools/instrument-sim/HexRecord.h"
#include "tools/instrument-sim/InstrumentSim.h"
#include "tools/instrument-sim/PtyLine.h"
#include "tools/instrument-sim/SamplePackage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// The last of the four commands that PlayPc sends before REBOOT.
const QByteArray kCommand =
    "SERVICE:UPDATE RS232, \"gui.znc\", \"app_H3.bin\", \"NewVers\", \"fpga/digi_zf.hex\", \"fpga/frac_n.hex\"";

// The PC's end of the line, run on its own thread with blocking reads.
class PcPeer
{
public:
    // Opens the terminal without making it the controlling terminal of the test process. On
    // failure m_fd stays -1, which IsOpen reports.
    explicit PcPeer(const QString& path)
    {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_fd >= 0) {
            termios raw{};
            tcgetattr(m_fd, &raw);
            // Raw mode turns off echo, line editing and CR/LF translation. With echo on, the
            // terminal would send the simulator's own lines back to it as if the PC had typed
            // them.
            cfmakeraw(&raw);
            tcsetattr(m_fd, TCSANOW, &raw);
        }
    }
    ~PcPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool IsOpen() const { return m_fd >= 0; }

    void Send(const QByteArray& line)
    {
        const QByteArray data = line + '\n';
        // The result is not passed on. The PC notices a dead line when Receive comes back empty.
        [[maybe_unused]] const ssize_t n = ::write(m_fd, data.constData(), size_t(data.size()));
    }
    // One line without its LF, or empty after timeoutMs of silence.
    QByteArray Receive(int timeoutMs)
    {
        // Buffered lines are served before the descriptor is read, because one read may bring
        // several lines or only part of one. The remainder stays in m_buffer for the next call.
        for (;;) {
            const qsizetype lf = m_buffer.indexOf('\n');
            if (lf >= 0) {
                const QByteArray line = m_buffer.left(lf);
                m_buffer.remove(0, lf + 1);
                return line;
            }
            pollfd p{m_fd, POLLIN, 0};
            // The timeout starts anew with each chunk, so it limits the silence and not the whole
            // call.
            if (::poll(&p, 1, timeoutMs) <= 0)
                return {};
            char chunk[4096];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            // End of file or a read error, as after a hang-up, looks the same to the caller as
            // silence.
            if (n <= 0)
                return {};
            m_buffer.append(chunk, n);
        }
    }

private:
    int m_fd = -1;
    QByteArray m_buffer;
};

// What the PC saw, for the checks after the conversation.
struct PcLog
{
    QList<QByteArray> replies;   // to the commands
    QList<QByteArray> requests;  // file requests
    // PlayPc returns at the first missing acknowledgement, so this is 0 or 1. The peer thread
    // fills the log, and the test reads it after join().
    int missingAcks = 0;
    bool successSeen = false;
};

// Serves the files like the PC: "%04x" records, an acknowledgement wait of at
// most five reads after every full block. corruptRecord > 0 spoils the
// checksum of that record (counted over the whole transfer).
void PlayPc(PcPeer& pc, const QString& packageDir, int ackReadMs, int corruptRecord, PcLog& log)
{
    // Each reply is awaited before the next command goes out. A missing one is logged as an empty
    // entry, which keeps the list aligned with the commands.
    for (const QByteArray& command : {QByteArray("*IDN?"), QByteArray("SYST:COMM:ECH ON"),
                                      QByteArray("SERV:BOAR:PC:HWID?"), kCommand}) {
        pc.Send(command);
        log.replies << pc.Receive(2000);
    }
    pc.Send("REBOOT");
    // Never reset between files, since corruptRecord counts across them.
    int records = 0;
    for (;;) {
        const QByteArray message = pc.Receive(5000);
        if (message.contains("##SUCCESSFUL##")) {
            log.successSeen = true;
            return;
        }
        if (!message.contains("req"))
            return; // silence: the instrument gave up
        log.requests << message;
        const QList<QByteArray> parts = message.split(' ');
        QString name = QString::fromLatin1(parts.value(1));
        // The instrument asks for "NewVers", but the file in the package folder is named in lower
        // case, which matters on a case-sensitive file system.
        if (name == QLatin1String("NewVers"))
            name = QStringLiteral("newvers");
        QFile file(packageDir + QStringLiteral("/Update/") + name);
        // The request is already logged. The PC sends nothing for it and listens for the next
        // message.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        // The third word is hexadecimal: "0100" means blocks of 256 bytes.
        const int block = parts.value(2).toInt(nullptr, 16);
        // A file of 600 bytes with blocks of 256 goes out as 256, 256 and 88 bytes. One of 512
        // bytes ends with a full block, and no shorter record marks its end.
        for (qsizetype sent = 0; sent < content.size();) {
            const QByteArray chunk = content.mid(sent, block);
            sent += chunk.size();
            QByteArray record = HexRecord::Format(chunk);
            // Only the last checksum digit is changed, and always to a different one, so count and
            // data stay intact.
            if (++records == corruptRecord)
                record.back() = record.back() == '0' ? '1' : '0';
            pc.Send(record);
            // A short block ends the file and is not acknowledged. With a block size of 0 each
            // chunk is empty and counts as full, and sent never grows, so only a missing
            // acknowledgement ends the loop.
            if (chunk.size() != block)
                continue;
            bool acknowledged = false;
            // Any line uses up one of the five reads, whether it acknowledges or not. With 200 ms
            // per read, silence is given up after about one second.
            for (int i = 0; i < 5 && !acknowledged; ++i)
                acknowledged = HexRecord::IsAcknowledgement(pc.Receive(ackReadMs));
            if (!acknowledged) {
                ++log.missingAcks;
                return;
            }
        }
    }
}

} // namespace

// The simulator needs this thread's event loop while PcPeer blocks in its reads, so in the
// conversations the PC side runs on a second thread. Its results are compared only after that
// thread has been joined.
class TestSimSerial : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The PC serves its files from this folder in every conversation, including the one where
        // the simulator is given no package to compare with.
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(SamplePackage::Write(m_dir.path(), 3000, &error), qPrintable(error));
    }

    void conversation_data()
    {
        QTest::addColumn<bool>("withPackage");
        QTest::addColumn<int>("corruptRecord");
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<int>("blockSize");
        QTest::newRow("intact, package") << true << 0 << int(SimFault::None) << 0 << QString() << 0x100;
        // Without a package a whole-block file ends by silence.
        QTest::newRow("intact, no package") << false << 0 << int(SimFault::None) << 0 << QString() << 0x100;
        // The third record lies within the first file, so the problem names gui.znc.
        QTest::newRow("bad checksum") << true << 3 << int(SimFault::None) << 1 << "gui.znc: record 3: checksum" << 0x100;
        // The 2 comes from faultAt, which is the same in all rows and matters only to those with a
        // fault.
        QTest::newRow("no ack") << true << 0 << int(SimFault::NoAck) << 1 << "block 2 not acknowledged" << 0x100;
        QTest::newRow("four files") << true << 0 << int(SimFault::FourFiles) << 0 << QString() << 0x100;
        // A PC that serves a block size of 0 sends empty records without end.
        QTest::newRow("block size 0") << true << 0 << int(SimFault::None) << 1 << "block size 0" << 0;
    }
    void conversation()
    {
        QFETCH(bool, withPackage);
        QFETCH(int, corruptRecord);
        QFETCH(int, fault);
        QFETCH(int, exitCode);
        QFETCH(QString, problem);
        QFETCH(int, blockSize);

        SimConfig config;
        config.tcp = false;
        config.blockSize = blockSize;
        config.keyDelayMs = 50;
        config.eofWaitMs = 300;
        config.idleTimeoutMs = 1500;
        config.fault = SimFault(fault);
        config.faultAt = 2;
        if (withPackage)
            config.packageDir = m_dir.path();
        InstrumentSim sim(config);
        // Connected before Start and before the peer thread exists, so an early end is not missed.
        QSignalSpy finished(&sim, &InstrumentSim::finished);
        QStringList transcript;
        connect(&sim, &InstrumentSim::transcript, this, [&](const QString& text) { transcript << text; });
        QString error;
        QVERIFY2(sim.Start(&error), qPrintable(error));

        PcPeer pc(sim.PtyPath());
        QVERIFY(pc.IsOpen());
        PcLog log;
        // The thread uses pc and log by reference, so both are declared before it and must stay
        // alive until the join.
        std::thread peer([&] { PlayPc(pc, m_dir.path(), 200, corruptRecord, log); });
        const bool ended = finished.wait(60000);
        // Joined before the first check that can return from the function, because destroying a
        // std::thread that is still joinable terminates the program.
        peer.join();
        QVERIFY2(ended, qPrintable(transcript.join(QLatin1Char('\n'))));

        QCOMPARE(finished.first().first().toInt(), exitCode);
        QCOMPARE(log.replies.value(0), QByteArray("Tavrin Instruments, Tavrin,100042,1.40"));
        QCOMPARE(log.replies.value(1), QByteArray("OK"));
        QCOMPARE(log.replies.value(2), QByteArray("5"));
        QCOMPARE(log.replies.value(3), QByteArray("OK"));
        QVERIFY(!log.requests.isEmpty());
        // The first request carries the configured block size even when it is 0, as "req gui.znc
        // 0000".
        QCOMPARE(log.requests.first(), HexRecord::RequestLine(QStringLiteral("gui.znc"), blockSize));
        // The PC gets the closing message only from a successful update.
        QCOMPARE(log.successSeen, exitCode == 0);
        const QString summary = sim.SummaryLine();
        if (exitCode == 0) {
            const int files = SimFault(fault) == SimFault::FourFiles ? 4 : 5;
            QCOMPARE(log.requests.size(), files);
            // All rows that succeed use blocks of 0x100, hence the fixed 0100 in both requests.
            QVERIFY(log.requests.contains("req fpga/digi_zf.hex 0100"));
            QCOMPARE(log.requests.contains("req NewVers 0100"), files == 5);
            QVERIFY2(summary.startsWith(QStringLiteral("RESULT ok files=%1/%1 ").arg(files)), qPrintable(summary));
        } else {
            QVERIFY2(summary.startsWith(QStringLiteral("RESULT failed")), qPrintable(summary));
            QVERIFY2(summary.contains(problem), qPrintable(summary));
        }
        // A missing acknowledgement is expected where the fault withholds it and where empty
        // blocks go on until the simulator gives up. The bad checksum row expects 0, so a spoiled
        // record must not cost an acknowledgement.
        QCOMPARE(log.missingAcks, SimFault(fault) == SimFault::NoAck || blockSize == 0 ? 1 : 0);
    }

    // A line lost in mid-transfer must end as a failed run that names the last record, and must
    // also free the PC from its wait.
    void lineDropEndsTransfer()
    {
        SimConfig config;
        config.tcp = false;
        config.blockSize = 0x100;
        config.keyDelayMs = 50;
        config.fault = SimFault::Drop;
        config.faultAt = 3;
        config.packageDir = m_dir.path();
        InstrumentSim sim(config);
        QSignalSpy finished(&sim, &InstrumentSim::finished);
        QString error;
        QVERIFY2(sim.Start(&error), qPrintable(error));
        PcPeer pc(sim.PtyPath());
        QVERIFY(pc.IsOpen());
        PcLog log;
        std::thread peer([&] { PlayPc(pc, m_dir.path(), 200, 0, log); });
        const bool ended = finished.wait(30000);
        // The peer is joined before the result of the wait is checked, as a failed check would
        // return with the thread still running.
        peer.join();
        QVERIFY(ended);
        QCOMPARE(finished.first().first().toInt(), int(InstrumentSim::ExitFailed));
        QVERIFY(sim.SummaryLine().contains(QStringLiteral("line dropped after record 3")));
        QCOMPARE(log.missingAcks, 1); // the PC met a dead line while waiting
    }

    // The simulator hangs its line up once the PC has read the last message,
    // and a hang-up discards what is still unread. Bytes written to a pty
    // reach the reading side's queue a moment later (the kernel moves them
    // on a work queue), so "nothing unread" must not be read in that moment:
    // it once lost "##SUCCESSFUL##" about one update in nine.
    void deliveredOnlyOnceThePcHasRead()
    {
        PtyLine line;
        QString error;
        QVERIFY2(line.Open(&error), qPrintable(error));
        PcPeer pc(line.SlavePath());
        QVERIFY(pc.IsOpen());
        // A line on which nothing was written counts as delivered.
        QVERIFY(line.Delivered());
        // The moment to be caught is short and depends on kernel timing, so a single round would
        // prove little.
        for (int round = 0; round < 2000; ++round) {
            line.WriteLine(QByteArrayLiteral("##SUCCESSFUL##"));
            // Asked directly after the write, with no pause in which the bytes could settle in the
            // reader's queue.
            QVERIFY2(!line.Delivered(), qPrintable(QStringLiteral("round %1").arg(round)));
            QCOMPARE(pc.Receive(5000), QByteArrayLiteral("##SUCCESSFUL##"));
            QVERIFY(line.Delivered());
        }
    }

    // With a line rate the pty moves bytes no faster than a real line: over
    // any stretch no more than the rate's bytes plus the bucket's small start.
    void lineRateBoundsBothWays_data()
    {
        QTest::addColumn<bool>("fromPc");
        QTest::newRow("from the PC") << true;
        QTest::newRow("to the PC") << false;
    }
    void lineRateBoundsBothWays()
    {
        QFETCH(bool, fromPc);
        constexpr int kBaud = 38400;
        // A byte takes ten bits on the line, with its start and stop bits: 38400 / 10 = 3840 bytes
        // per second.
        constexpr double kBytesPerSecond = kBaud / 10.0;
        QList<QByteArray> lines;
        qint64 bytes = 0;
        // Thirty lines of 255 characters plus LF make 7680 bytes, two seconds of traffic at this
        // rate. Neighbouring lines use different letters, so a lost or swapped line shows in the
        // comparison.
        for (int i = 0; i < 30; ++i) {
            lines << QByteArray(255, char('a' + i % 26));
            bytes += lines.last().size() + 1;
        }
        PtyLine line;
        line.SetLineRate(kBaud);
        QString error;
        QVERIFY2(line.Open(&error), qPrintable(error));
        PcPeer pc(line.SlavePath());
        QVERIFY(pc.IsOpen());
        QList<QByteArray> received;
        connect(&line, &PtyLine::lineReceived, this, [&](const QByteArray& text) { received << text; });

        QElapsedTimer clock;
        clock.start();
        // Written by the peer thread and polled by this one, hence atomic. The received lists need
        // no lock: one belongs to this thread, the other is read after the join.
        std::atomic<bool> peerDone{false};
        QList<QByteArray> peerReceived;
        std::thread peer([&] {
            if (fromPc) {
                for (const QByteArray& text : lines)
                    pc.Send(text);
            } else {
                while (peerReceived.size() < lines.size()) {
                    const QByteArray text = pc.Receive(30000);
                    // Silence ends the loop early, so the thread can be joined and the shortened
                    // list fails the comparison.
                    if (text.isEmpty())
                        break;
                    peerReceived << text;
                }
            }
            peerDone = true;
        });
        if (!fromPc) {
            for (const QByteArray& text : lines)
                line.WriteLine(text);
        }
        // The wait runs the event loop that moves the paced bytes. When the PC sends, its being
        // done means only that the bytes were written, so the arrival of all lines is awaited as
        // well.
        QTRY_VERIFY_WITH_TIMEOUT(peerDone && (!fromPc || received.size() == lines.size()), 60000);
        const qint64 elapsedMs = clock.elapsed();
        peer.join();
        QCOMPARE(fromPc ? received : peerReceived, lines);

        // The rate over the measured time, plus two granularity steps for the start. After 2000 ms
        // the first term alone is 3840 * 2 = 7680, the full payload, so a much quicker transfer
        // fails. Only speed is bounded, and a slow machine just raises the allowance.
        const double allowed = kBytesPerSecond * elapsedMs / 1000.0 + 2 * kBytesPerSecond * LineBudget::kGranularityMs / 1000.0;
        QVERIFY2(double(bytes) <= allowed,
                 qPrintable(QStringLiteral("%1 bytes in %2 ms, the line allows %3").arg(bytes).arg(elapsedMs).arg(allowed)));
    }

    // Stop must emit finished before it returns, as no event loop runs between the call and the
    // count. The summary already speaks of five files, although no update command was received.
    void stopEndsAnIdleInstrument()
    {
        SimConfig config;
        config.tcp = false;
        InstrumentSim sim(config);
        QSignalSpy finished(&sim, &InstrumentSim::finished);
        QString error;
        QVERIFY2(sim.Start(&error), qPrintable(error));
        sim.Stop();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toInt(), int(InstrumentSim::ExitStopped));
        QVERIFY(sim.SummaryLine().startsWith(QStringLiteral("RESULT failed files=0/5")));
    }

private:
    QTemporaryDir m_dir;
};

// A main without a GUI still provides the event loop that the sockets, timers and signal waits
// depend on, and needs no display.
QTEST_GUILESS_MAIN(TestSimSerial)
#include "tst_simserial.moc"
