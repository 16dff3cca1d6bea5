#include "instrument/InstrumentDialogue.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>
#include <utility>

namespace {

// Pauses between a command and the read of its reply, as the instrument needs them.
constexpr int kIdentityWaitMs = 100;
constexpr int kEchoWaitMs = 1000;
constexpr int kEchoOnceWaitMs = 10;
constexpr int kHardwareIdWaitMs = 10;
constexpr int kHostIdentityWaitMs = 800;
constexpr int kUpdateWaitMs = 2000;
constexpr int kRebootWaitMs = 1000;

constexpr int kLastSend = 5; // loops run while the count is at most this: six sends

QString ResolveIPv4(const QString &hostName)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(hostName.toLocal8Bit().constData(), nullptr, &hints, &found) != 0 || found == nullptr)
        return {};
    char dotted[INET_ADDRSTRLEN] = {};
    const auto *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted) != nullptr;
    ::freeaddrinfo(found);
    return ok ? QString::fromLatin1(dotted) : QString();
}

} // namespace

void StripReply(QString &text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('"'));
}

InstrumentDialogue::InstrumentDialogue(CPort &port, SleepFunction sleep)
    : m_port(port)
    , m_sleep(std::move(sleep))
{
}

void InstrumentDialogue::Wait(int ms)
{
    if (m_sleep)
        m_sleep(ms);
    else
        m_port.Sleep(ms);
}

void InstrumentDialogue::Send(const QByteArray &command)
{
    if (m_trace)
        m_trace(true, command);
    m_port.Send(command);
}

int InstrumentDialogue::Receive(QByteArray &reply)
{
    const int result = m_port.Receive(reply);
    if (m_trace)
        m_trace(false, reply);
    return result;
}

bool InstrumentDialogue::HoldsOk(QByteArray &reply)
{
    reply = reply.toUpper();
    return reply.contains("OK");
}

QString InstrumentDialogue::QueryModel()
{
    return ModelField(QueryIdentity());
}

QByteArray InstrumentDialogue::QueryIdentity()
{
    Send("*IDN?");
    Wait(kIdentityWaitMs);
    QByteArray reply;
    Receive(reply);
    return reply;
}

QString InstrumentDialogue::ModelField(QByteArray reply)
{
    // "<maker>, <model>,<more>" or "<maker>,<model>,<more>": the model lies
    // between the first comma (and the blank after it, when there is one)
    // and the second comma.
    const qsizetype first = reply.indexOf(',');
    if (first < 0)
        return {};
    const bool blank = first + 1 < reply.size() && reply.at(first + 1) == ' ';
    reply.remove(0, first + (blank ? 2 : 1));
    const qsizetype second = reply.indexOf(',');
    if (second < 0)
        return {};
    return QString::fromLatin1(reply.left(second));
}

int InstrumentDialogue::SetEcho(QString onOff)
{
    if (onOff == QLatin1String("OFF")) {
        Send("SYST:COMM:ECH OFF");
        return 0;
    }
    if (onOff != QLatin1String("ON"))
        return 0;

    QByteArray reply;
    int sends = 0;
    while (sends <= kLastSend) {
        Send("SYST:COMM:ECH ON");
        Wait(kEchoWaitMs);
        Receive(reply);
        ++sends;
        if (HoldsOk(reply))
            break;
    }
    return sends;
}

bool InstrumentDialogue::SetEchoOnce()
{
    Send("SYST:COMM:ECH ON");
    Wait(kEchoOnceWaitMs);
    QByteArray reply;
    Receive(reply);
    return HoldsOk(reply);
}

QString InstrumentDialogue::QueryHardwareId()
{
    Send("SERV:BOAR:PC:HWID?");
    Wait(kHardwareIdWaitMs);
    QByteArray reply;
    Receive(reply);
    QString id = QString::fromLatin1(reply);
    StripReply(id);
    return id;
}

void InstrumentDialogue::GetLocalHost(QString &address, QString &hostName)
{
    // The full name, however long: a cut name would not resolve anywhere.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) == 0)
        hostName = QString::fromLocal8Bit(name);

    // The instrument must reach this PC at the address it already talks to;
    // the host name often resolves to a loopback address (127.0.1.1).
    const QString local = m_port.LocalAddress();
    if (!local.isEmpty()) {
        address = local;
        return;
    }
    const QString resolved = ResolveIPv4(hostName);
    if (!resolved.isEmpty())
        address = resolved; // otherwise left as it was
}

int InstrumentDialogue::SendHostIdentity()
{
    QString address;
    QString name;
    GetLocalHost(address, name);
    address.replace(QLatin1Char('.'), QLatin1Char(','));

    // Both commands share one budget of six sends; each is repeated until a
    // reply (collected over its repeats) holds OK.
    int sends = 0;
    const auto sendUntilOk = [&](const QByteArray &command) {
        QByteArray reply;
        bool ok = false;
        while (!ok && sends <= kLastSend) {
            Send(command);
            Wait(kHostIdentityWaitMs);
            Receive(reply);
            ++sends;
            ok = HoldsOk(reply);
        }
    };
    sendUntilOk("SYST:COMM:ETH:HNAM \"" + name.toLocal8Bit() + '"');
    if (sends >= kLastSend)
        return sends; // the address is not sent
    sendUntilOk("SYST:COMM:ETH:HIPA " + address.toLatin1());
    return sends;
}

int InstrumentDialogue::SendUpdateCommand(QByteArray command)
{
    QByteArray reply;
    int sends = 0;
    for (;;) {
        if (sends > kLastSend)
            return sends;
        Send(command);
        Wait(kUpdateWaitMs);
        Receive(reply);
        ++sends;
        if (HoldsOk(reply))
            break;
    }
    if (sends >= kLastSend)
        return sends; // acknowledged too late: no reboot
    Send("REBOOT");
    Wait(kRebootWaitMs);
    return sends;
}
