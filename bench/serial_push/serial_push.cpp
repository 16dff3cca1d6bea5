// Serial push efficiency through a pseudo-terminal.
//
// Pushes one file with SerialTransfer::SendRequestedFile (the serial worker's
// push), reporting as the program does (the run's RunReporter, a QueuedFace,
// a face on the main thread), and, for comparison, the very
// same record bytes with a minimal loop that writes and drains one byte at a
// time and reads the acknowledgement after each full block. A thread plays the
// instrument on the master side for both. Prints data bytes per second of each
// and their ratio; the push should reach at least 0.9 of the minimal loop.
//
// Usage: bench_serial_push [file bytes (default 65536)] [block size hex (default 0400)] [rounds (default 3)]
//        bench_serial_push --idle <TavrinUpdate binary> [seconds (default 20)]
//   The second form measures the CPU the program uses while the serial road is
//   armed on a silent line (offscreen); the target is under 1% of a core.

#include "link/CPort.h"
#include "release/PackageFiles.h"
#include "release/Release.h"
#include "session/QueuedFace.h"
#include "session/RunReporter.h"
#include "session/EngineState.h"
#include "session/SerialTransfer.h"
#include "common/WorkerStop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The dialog's widgets are not what is measured, but the hand-over of the
// events to the main thread is; an error still shows.
class BenchFace : public UpdateEvents
{
public:
    void Asked(const UpdateQuestion &question, std::shared_ptr<FaceReply> reply) override
    {
        if (question.kind == UpdateQuestion::Error)
            std::fprintf(stderr, "error: %s\n", qPrintable(question.text));
        reply->Give(FaceReply::Ok);
    }
    void ProgressMade(const UpdateProgress &) override { ++m_progress; }
    long long Progress() const { return m_progress; }

private:
    long long m_progress = 0; // the main thread's
};

// The instrument: reads the PC's lines and acknowledges every full record.
class Instrument
{
public:
    Instrument(int master, int blockSize) : m_master(master), m_blockSize(blockSize)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~Instrument()
    {
        m_stop = true;
        m_thread.join();
    }
    long long DataBytes() const { return m_dataBytes.load(); }

private:
    void Run()
    {
        std::vector<char> line;
        char buffer[65536];
        while (!m_stop) {
            pollfd fd{m_master, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            for (ssize_t k = 0; k < n; ++k) {
                if (buffer[k] != '\n') {
                    line.push_back(buffer[k]);
                    continue;
                }
                if (line.size() >= 4) {
                    const int count = std::stoi(std::string(line.begin(), line.begin() + 4), nullptr, 16);
                    m_dataBytes += count;
                    if (count == m_blockSize)
                        [[maybe_unused]] ssize_t w = ::write(m_master, "req\n", 4);
                }
                line.clear();
            }
        }
    }

    int m_master;
    int m_blockSize;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_dataBytes{0};
    std::thread m_thread;
};

struct Pty
{
    int master = -1;
    int slave = -1;
    QString path;
    Pty()
    {
        char name[256] = {};
        openpty(&master, &slave, name, nullptr, nullptr);
        path = QString::fromLocal8Bit(name);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
};

double PushWithTransfer(const QString &folder, int size, int blockSize, UpdateEvents &face)
{
    Pty pty;
    setenv("TAVRIN_COM1", pty.path.toLocal8Bit().constData(), 1);
    CPort port;
    port.OpenSerial(1, 57600, 8, 0, 0);
    Instrument instrument(pty.master, blockSize);
    RunReporter report(face);
    WorkerStop stop;
    EngineState state;
    // Only gui.znc is there: the bars count its size alone.
    SerialTransfer transfer(port, report, stop, Release::Read(folder), DefaultAppImage(), state);
    const QString request = QStringLiteral("req gui.znc %1").arg(blockSize, 4, 16, QLatin1Char('0'));

    const auto start = Clock::now();
    const bool ok = transfer.SendRequestedFile(request);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok || transfer.BytesSent() != size)
        std::fprintf(stderr, "push failed\n");
    return size / seconds;
}

// The same records through the link alone (CPort::Send and CPort::Receive for
// the acknowledgements): the floor that the link's pacing sets for the push.
double PushThroughLink(const QByteArray &content, int blockSize)
{
    std::vector<QByteArray> records;
    for (qsizetype at = 0; at < content.size(); at += blockSize)
        records.push_back(SerialTransfer::FormatRecord(content.mid(at, blockSize)));
    Pty pty;
    setenv("TAVRIN_COM1", pty.path.toLocal8Bit().constData(), 1);
    CPort port;
    port.OpenSerial(1, 57600, 8, 0, 0);
    Instrument instrument(pty.master, blockSize);
    const auto start = Clock::now();
    for (const QByteArray &record : records) {
        port.Send(record);
        if (record.size() - 6 == 2 * blockSize) {
            QByteArray reply;
            port.Receive(reply);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return content.size() / seconds;
}

double PushWithMinimalLoop(const QByteArray &content, int blockSize)
{
    // The same records, formed before the clock starts.
    std::vector<QByteArray> records;
    for (qsizetype at = 0; at < content.size(); at += blockSize)
        records.push_back(SerialTransfer::FormatRecord(content.mid(at, blockSize)) + '\n');

    Pty pty;
    const int fd = ::open(pty.path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    Instrument instrument(pty.master, blockSize);

    const auto start = Clock::now();
    for (const QByteArray &record : records) {
        for (char byte : record) {
            [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
            tcdrain(fd);
        }
        if (record.size() - 7 == 2 * blockSize) { // a full record: read the acknowledgement
            char c = 0;
            while (::read(fd, &c, 1) == 1 && c != '\n') {
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return content.size() / seconds;
}

long long CpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime + stime
}

int MeasureIdle(const QString &binary, int seconds)
{
    Pty line; // stays silent
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVRIN_COM1"), line.path);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(binary, {});
    if (!program.waitForStarted())
        return 1;
    QThread::sleep(3); // start-up is not idle
    const long long before = CpuTicks(program.processId());
    QThread::sleep(seconds);
    const long long after = CpuTicks(program.processId());
    program.kill();
    program.waitForFinished();
    const double percent = 100.0 * double(after - before) / double(sysconf(_SC_CLK_TCK)) / seconds;
    std::printf("idle CPU while the serial road is armed: %.2f%% of a core over %d s (target < 1%%): %s\n",
                percent, seconds, percent < 1.0 ? "ok" : "ABOVE TARGET");
    return percent < 1.0 ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--idle")
        return MeasureIdle(QString::fromLocal8Bit(argv[2]), argc > 3 ? std::atoi(argv[3]) : 20);
    const int size = argc > 1 ? std::atoi(argv[1]) : 65536;
    const int blockSize = argc > 2 ? int(std::strtol(argv[2], nullptr, 16)) : 0x400;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("Update")));
    QByteArray content(size, '\0');
    for (int k = 0; k < size; ++k)
        content[k] = char((k * 131 + 7) & 0xFF);
    QFile file(dir.filePath(QStringLiteral("Update/gui.znc")));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != size)
        return 1;
    file.close();

    BenchFace target;
    QueuedFace queued(target, [](quint64) { return true; }); // on the main thread, as the dialog's
    std::vector<double> ratios;
    std::thread bench([&] {
        for (int round = 0; round < rounds; ++round) {
            const double push = PushWithTransfer(dir.path(), size, blockSize, queued);
            const double minimal = PushWithMinimalLoop(content, blockSize);
            const double link = PushThroughLink(content, blockSize);
            ratios.push_back(push / minimal);
            std::printf("round %d: push %.0f, link alone %.0f, minimal loop %.0f data bytes/s; "
                        "push/minimal %.3f, link/minimal %.3f, push/link %.3f\n",
                        round + 1, push, link, minimal, push / minimal, link / minimal, push / link);
            std::fflush(stdout);
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec(); // applies the queued events, as the GUI thread would
    bench.join();
    std::printf("progress events applied on the main thread: %lld\n", target.Progress());
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    std::printf("median push/minimal %.3f (target >= 0.9): %s\n", median, median >= 0.9 ? "ok" : "BELOW TARGET");
    return median >= 0.9 ? 0 : 2;
}
