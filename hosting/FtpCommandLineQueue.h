#pragma once
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The file server's command lines on their way to a sink that may be slow
// (a transcript on a slow or full disk): the server's session threads only
// hand a line over, and a thread of the queue's own gives the lines to the
// sink in the order they came. So no session, of this client or any other,
// waits for the sink.
class FtpCommandLineQueue
{
public:
    using Sink = std::function<void(const QString &line)>;

    // Lines held at most; a flood beyond them is counted and reported to the
    // sink as one line once it has caught up, instead of growing without end.
    static constexpr std::size_t kMaxLines = 4096;

    explicit FtpCommandLineQueue(Sink sink);
    // Gives the sink every line handed over before, then ends its thread.
    ~FtpCommandLineQueue();
    FtpCommandLineQueue(const FtpCommandLineQueue &) = delete;
    FtpCommandLineQueue &operator=(const FtpCommandLineQueue &) = delete;

    void Push(QString line); // any thread; never waits for the sink

    static QString DroppedText(int count);

private:
    void Run();

    Sink m_sink;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<QString> m_lines;
    int m_dropped = 0;
    bool m_closing = false;
    std::thread m_thread; // last: starts once the members above exist
};
