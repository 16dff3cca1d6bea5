#include "cli/runs/InstrumentScan.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

struct InstrumentScan::Probe
{
    quint32 address = 0;
    QTcpSocket socket;
    QTimer deadline;
    QByteArray reply;
};

InstrumentScan::InstrumentScan(QList<quint32> addresses, quint16 port, int timeoutMs, int concurrency,
                               QObject *parent)
    : QObject(parent)
    , m_addresses(std::move(addresses))
    , m_port(port)
    , m_timeoutMs(timeoutMs)
    , m_concurrency(std::max(1, concurrency))
{
}

InstrumentScan::~InstrumentScan()
{
    qDeleteAll(m_running);
    qDeleteAll(m_retired);
}

QList<InstrumentScan::Answer> InstrumentScan::Run()
{
    QEventLoop loop;
    m_done = [&loop] { loop.quit(); };
    StartMore();
    if (!m_running.isEmpty())
        loop.exec();
    m_done = nullptr;
    return Answers();
}

void InstrumentScan::Start()
{
    m_done = [this] {
        // Not from inside a probe's signal, whose socket is still in use.
        QTimer::singleShot(0, this, &InstrumentScan::Finished);
    };
    StartMore();
}

QList<InstrumentScan::Answer> InstrumentScan::Answers() const
{
    QList<Answer> answers = m_answers;
    std::sort(answers.begin(), answers.end(), [](const Answer &a, const Answer &b) { return a.address < b.address; });
    return answers;
}

void InstrumentScan::StartMore()
{
    // A connect can fail at once (no route): Finish then runs inside
    // StartProbe and calls back here; the outer loop goes on instead, so the
    // stack does not grow with the number of such addresses.
    if (m_starting)
        return;
    m_starting = true;
    while (m_running.size() < m_concurrency && m_next < m_addresses.size()) {
        StartProbe(m_addresses.at(m_next++));
        m_mostAtOnce = std::max(m_mostAtOnce, int(m_running.size()));
    }
    m_starting = false;
    if (m_running.isEmpty() && m_next >= m_addresses.size() && m_done) {
        const std::function<void()> done = std::exchange(m_done, nullptr); // once
        done();
    }
}

void InstrumentScan::StartProbe(quint32 address)
{
    auto *probe = new Probe;
    probe->address = address;
    m_running << probe;
    // Qt's read buffer would otherwise grow with whatever a peer floods.
    probe->socket.setReadBufferSize(kMaxReply);
    probe->deadline.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; an address gets its whole time-out.
    probe->deadline.setTimerType(Qt::PreciseTimer);
    connect(&probe->deadline, &QTimer::timeout, this, [this, probe] { Finish(probe, false); });
    connect(&probe->socket, &QTcpSocket::connected, this, [probe] { probe->socket.write("*IDN?\n"); });
    connect(&probe->socket, &QTcpSocket::readyRead, this, [this, probe] { OnReadable(probe); });
    // Refused, reset, unreachable or closed by the peer: no instrument there.
    connect(&probe->socket, &QTcpSocket::errorOccurred, this, [this, probe] { Finish(probe, false); });
    probe->deadline.start(m_timeoutMs);
    probe->socket.connectToHost(QHostAddress(address), m_port);
}

void InstrumentScan::OnReadable(Probe *probe)
{
    probe->reply += probe->socket.read(kMaxReply - probe->reply.size());
    const qsizetype end = probe->reply.indexOf('\n');
    if (end >= 0) {
        probe->reply.truncate(end);
        Finish(probe, true);
    } else if (probe->reply.size() >= kMaxReply) {
        Finish(probe, false); // no line within the cap: not an instrument's answer
    }
}

void InstrumentScan::Finish(Probe *probe, bool answered)
{
    if (!m_running.removeOne(probe))
        return;
    if (answered) {
        QByteArray line = probe->reply;
        if (line.endsWith('\r'))
            line.chop(1);
        m_answers.append({probe->address, line});
    }
    probe->deadline.stop();
    probe->socket.disconnect(this);
    probe->socket.abort();
    // Not deleted here: this may run inside one of the probe's own signals.
    m_retired << probe;
    if (m_retired.size() == 1)
        QTimer::singleShot(0, this, [this] {
            qDeleteAll(m_retired);
            m_retired.clear();
        });
    StartMore();
}
