/*
 * Asks the instrument for its identity repeatedly until it reports the release's version, comes
 * back with another one, runs out of time or the wait is stopped. Run owns the loop and the
 * deadline, Ask uses the given serial port or opens a new TCP connection, and AskOn makes the one
 * exchange. A second thread turns a stop request into an interrupt of the port in use; it shares
 * m_current and m_done with the loop under m_portLock.
 */
#include "instrument/RebootVerifier.h"

#include "link/CPort.h"
#include "common/WorkerStop.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Keeps a duration between 1 ms and one day, so it fits an int and is never zero: 0 becomes 1, two
// days become 86400000.
int Ms(milliseconds duration)
{
    return int(std::clamp<qint64>(duration.count(), 1, 24 * 3600 * 1000));
}

} // namespace

RebootVerifier::RebootVerifier(QString address, int commandPort, WorkerStop &stop, QString releaseVersion)
    : m_address(std::move(address))
    , m_commandPort(commandPort)
    , m_stop(stop)
    , m_releaseVersion(std::move(releaseVersion))
{
}

RebootVerifier::RebootVerifier(CPort &serialPort, WorkerStop &stop, QString releaseVersion)
    : m_serial(&serialPort)
    , m_stop(stop)
    , m_releaseVersion(std::move(releaseVersion))
{
}

QString RebootVerifier::OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Verified:
        return QStringLiteral("verified");
    case Outcome::VersionMismatch:
        return QStringLiteral("version_mismatch");
    case Outcome::NoReturn:
        return QStringLiteral("no_return");
    case Outcome::Stopped:
        return QStringLiteral("stopped");
    }
    return QString();
}

// Names the port the watcher may interrupt; null withdraws it. The stop is checked here too
// because the watcher acts once and ends: if it fired while no port was named, only this call can
// still interrupt the new one.
void RebootVerifier::Enter(CPort *port)
{
    std::lock_guard lock(m_portLock);
    m_current = port;
    if (port && m_stop.Requested())
        port->Interrupt();
}

std::optional<QByteArray> RebootVerifier::AskOn(CPort &port, QString &away)
{
    try {
        port.Send("*IDN?");
        port.Sleep(Ms(m_timing.identityWait));
        QByteArray reply;
        port.Receive(reply);
        if (reply.trimmed().isEmpty()) {
            away = QStringLiteral("no reply to *IDN?");
            return std::nullopt;
        }
        return reply;
    } catch (const CPortException &e) {
        away = e.GetErrorMessage();
        return std::nullopt;
    }
}

std::optional<QByteArray> RebootVerifier::Ask(QString &away)
{
    if (m_serial) {
        Enter(m_serial);
        std::optional<QByteArray> reply = AskOn(*m_serial, away);
        Enter(nullptr);
        return reply;
    }
    CPort port;
    port.SetConnectTrace(false);
    CPort::Timeouts timeouts = port.GetTimeouts();
    timeouts.connectMs = Ms(m_timing.connectTimeout);
    // The read gets at least a second even when the connect limit is shorter: 300 ms to connect
    // still gives 1000 ms to receive.
    timeouts.receiveMs = Ms(std::max(m_timing.connectTimeout, milliseconds(1000)));
    port.SetTimeouts(timeouts);
    Enter(&port);
    std::optional<QByteArray> reply;
    try {
        port.ConnectTcp(m_address, m_commandPort);
        reply = AskOn(port, away);
    } catch (const CPortException &e) {
        away = e.GetErrorMessage();
    }
    // Has to come before the port goes out of scope, or the watcher could interrupt an object that
    // no longer exists.
    Enter(nullptr);
    try {
        port.Close();
    } catch (const CPortException &) {
        // a socket that will not close cleanly is closed all the same
    }
    return reply;
}

RebootVerifier::Result RebootVerifier::Run()
{
    {
        std::lock_guard lock(m_portLock);
        m_done = false;
    }
    // The port calls wait on their descriptors, not on the stop: a watcher
    // turns a stop request into an interrupt of the port in use.
    std::thread watcher([this] {
        for (;;) {
            const bool requested = !m_stop.SleepFor(milliseconds(50));
            std::lock_guard lock(m_portLock);
            if (m_done)
                return;
            if (requested) {
                // A port taken into use later sees the request in Enter().
                if (m_current)
                    m_current->Interrupt();
                return;
            }
        }
    });
    // Run returns only through here, since destroying a thread that is still joinable ends the
    // program. The lock is released before the join because the watcher needs it to see m_done.
    const auto finish = [&](Result result) {
        {
            std::lock_guard lock(m_portLock);
            m_done = true;
        }
        watcher.join();
        return result;
    };

    const Clock::time_point deadline = Clock::now() + m_timing.timeout;
    Result result;
    bool seenAway = false;
    bool answered = false;
    QString lastAway;
    for (;;) {
        // The instrument needs a moment to go down after reporting success.
        const milliseconds left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        // The last sleep is cut to the time left: with 700 ms to go and a 2000 ms interval it
        // lasts 700 ms, and the deadline check then ends the loop without another question.
        if (!m_stop.SleepFor(std::min(m_timing.pollInterval, std::max(left, milliseconds(0))))) {
            result.outcome = Outcome::Stopped;
            result.error = QStringLiteral("stopped while waiting for the instrument to come back");
            return finish(result);
        }
        if (Clock::now() >= deadline)
            break;
        QString away;
        const std::optional<QByteArray> reply = Ask(away);
        // Checked before the reply is judged, as an interrupted exchange would otherwise pass for
        // an instrument that is away.
        if (m_stop.Requested()) {
            result.outcome = Outcome::Stopped;
            result.error = QStringLiteral("stopped while waiting for the instrument to come back");
            return finish(result);
        }
        if (!reply) {
            seenAway = true;
            lastAway = away;
            continue;
        }
        answered = true;
        result.identity = InstrumentIdentity::Parse(*reply);
        result.firmware = result.identity.firmware;
        if (InstrumentIdentity::SameVersion(result.firmware, m_releaseVersion)) {
            result.outcome = Outcome::Verified;
            result.error.clear();
            return finish(result);
        }
        // Another version is final only after a question has failed; before that it may be the old
        // firmware still running ahead of the reboot, so the loop goes on.
        if (seenAway)
            break;
    }
    if (answered) {
        result.outcome = Outcome::VersionMismatch;
        result.error = QStringLiteral("the instrument came back with firmware \"%1\", the release is \"%2\"")
                           .arg(InstrumentIdentity::Printable(result.firmware),
                                InstrumentIdentity::Printable(m_releaseVersion));
    } else {
        result.outcome = Outcome::NoReturn;
        result.error = QStringLiteral("the instrument did not come back within %1 s (%2)")
                           .arg(m_timing.timeout.count() / 1000.0)
                           .arg(lastAway.isEmpty() ? QStringLiteral("no answer") : lastAway);
    }
    return finish(result);
}
