#pragma once
#include "link/CPort.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The SCPI exchanges that prepare the instrument for an update: identity,
// command echo, hardware generation, the PC's host name and address, and the
// update command with the reboot. Each exchange sends through the session's
// port, waits, and judges the reply; link failures (CPortException) pass
// through to the caller. The operations with retries return the number of
// sends made: 5 or more means failure.
class InstrumentDialogue
{
public:
    using SleepFunction = std::function<void(int ms)>;
    // Sees every command as it is sent (sent) and every reply as it is read.
    using Trace = std::function<void(bool sent, const QByteArray &text)>;

    // Without a sleep function the waits use CPort::Sleep, which a stop
    // request (CPort::Interrupt) ends at once.
    explicit InstrumentDialogue(CPort &port, SleepFunction sleep = {});

    void SetTrace(Trace trace) { m_trace = std::move(trace); }

    QString QueryModel();                       // model field of "*IDN?", "" if fewer than two commas
    QByteArray QueryIdentity();                 // the whole "*IDN?" reply, as read
    int SetEcho(QString onOff);                 // "ON": sends made (1-6); "OFF" or other: 0
    bool SetEchoOnce();                         // the one reply holds "OK"
    QString QueryHardwareId();                  // reply without CR, LF and double quotes
    void GetLocalHost(QString &address, QString &hostName);
    int SendHostIdentity();                     // sends of HNAM and HIPA together (1-6)
    int SendUpdateCommand(QByteArray command);  // sends of the command (1-6); "REBOOT" after an OK in 1-4

    // The readers of the replies, apart from the port (the fuzz targets call them too).
    static QString ModelField(QByteArray reply); // model field of an identity reply, "" if fewer than two commas
    static bool HoldsOk(QByteArray &reply); // upper-cases the reply in place, as it is kept

private:
    void Wait(int ms);
    void Send(const QByteArray &command);
    int Receive(QByteArray &reply);

    CPort &m_port;
    SleepFunction m_sleep;
    Trace m_trace;
};

// Removes every CR, LF and double-quote character.
void StripReply(QString &text);
