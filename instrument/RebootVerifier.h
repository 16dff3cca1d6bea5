#pragma once
#include "instrument/InstrumentIdentity.h"

#include <QString>

#include <chrono>
#include <mutex>
#include <optional>

class CPort;
class WorkerStop;

// The proof after an update: waits for the instrument to come back from its
// reboot and compares the firmware its "*IDN?" reply names with the release's
// version (InstrumentIdentity::SameVersion). LAN: a fresh connection to the
// command port every poll interval until one answers; serial: "*IDN?" on the
// open line every poll interval. Sends nothing but "*IDN?". Runs on the
// calling (worker) thread and blocks until an outcome; a WorkerStop request
// ends every wait within the stop latency (the port is interrupted).
//
// An answer naming another version right after the update may come from an
// instrument that has not rebooted yet: it is final only once the instrument
// has been seen away (no connection or no answer) before it, or when the time
// is up.
class RebootVerifier
{
public:
    enum class Outcome { Verified, VersionMismatch, NoReturn, Stopped };

    struct Result
    {
        Outcome outcome = Outcome::NoReturn;
        QString firmware;            // the firmware field last read, as read (bounded); "" when none
        InstrumentIdentity identity; // the whole identity last read
        QString error;               // "" when verified
    };

    struct Timing
    {
        std::chrono::milliseconds timeout{std::chrono::seconds(600)};
        std::chrono::milliseconds pollInterval{std::chrono::seconds(5)};
        std::chrono::milliseconds identityWait{100}; // "*IDN?" to its reply, as at Start
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(5)}; // one LAN connection attempt
    };

    // LAN: the instrument at address:commandPort.
    RebootVerifier(QString address, int commandPort, WorkerStop &stop, QString releaseVersion);
    // Serial: the line the update used, still open; it stays open.
    RebootVerifier(CPort &serialPort, WorkerStop &stop, QString releaseVersion);

    void SetTiming(const Timing &timing) { m_timing = timing; }
    Result Run();

    static QString OutcomeName(Outcome outcome); // "verified", "version_mismatch", "no_return", "stopped"

private:
    // One "*IDN?" exchange: the reply, or nullopt when the instrument is away
    // (with the reason in away).
    std::optional<QByteArray> Ask(QString &away);
    std::optional<QByteArray> AskOn(CPort &port, QString &away);
    // The port a stop request interrupts from now on (nullptr: none).
    void Enter(CPort *port);

    QString m_address;
    int m_commandPort = 0;
    CPort *m_serial = nullptr;
    WorkerStop &m_stop;
    QString m_releaseVersion;
    Timing m_timing;

    std::mutex m_portLock; // the port a stop must interrupt
    CPort *m_current = nullptr;
    bool m_done = false;
};
