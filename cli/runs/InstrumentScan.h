#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>

#include <functional>

class QTcpSocket;
class QTimer;

// Asks every address of a list "*IDN?" on the instrument's command port, a
// bounded number at a time, on the calling thread's event loop: Run() waits
// in a loop of its own, Start() returns at once and Finished() follows. Each probe
// connects, sends "*IDN?" with the link's line end once and nothing else, and
// waits for the first line of the reply, at most kMaxReply bytes, within the
// time-out (which counts from the connect). Addresses that refuse, stay
// silent, time out or send no line end within the cap give no answer; none
// of that is an error. Memory and descriptors: at most `concurrency` sockets,
// each with a read buffer of kMaxReply bytes.
class InstrumentScan : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultConcurrency = 64;
    static constexpr qint64 kMaxReply = 1024;

    struct Answer
    {
        quint32 address = 0;
        QByteArray line; // the reply's first line, line end removed
    };

    InstrumentScan(QList<quint32> addresses, quint16 port, int timeoutMs,
                   int concurrency = kDefaultConcurrency, QObject *parent = nullptr);
    ~InstrumentScan() override;

    // Runs the whole scan in a local event loop; the answers in address order.
    QList<Answer> Run();
    // Starts the scan on the running event loop; Finished() is emitted once
    // when every address has answered or not (also when the list is empty),
    // from the event loop: its receiver may deleteLater() the scan. Call it once.
    void Start();
    // The answers so far, in address order.
    QList<Answer> Answers() const;
    int MostAtOnce() const { return m_mostAtOnce; } // the busiest moment, for tests and benchmarks

signals:
    void Finished();

private:
    struct Probe;
    void StartMore();
    void StartProbe(quint32 address);
    void OnReadable(Probe *probe);
    void Finish(Probe *probe, bool answered);

    QList<quint32> m_addresses;
    qsizetype m_next = 0;
    quint16 m_port;
    int m_timeoutMs;
    int m_concurrency;
    QList<Probe *> m_running;
    QList<Probe *> m_retired; // finished, deleted on the next turn of the event loop
    int m_mostAtOnce = 0;
    bool m_starting = false;
    QList<Answer> m_answers;
    std::function<void()> m_done;
};
