#include "session/EngineState.h"

#include <QDebug>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <utility>

namespace {

using Phase = EngineState::Phase;

// Every move the engine makes; Reset (any phase to Idle) is not listed.
constexpr std::array<std::pair<Phase, Phase>, 10> kMoves{{
    {Phase::Idle, Phase::Starting},       // a serial road or a dry run begins
    {Phase::Idle, Phase::Armed},          // the LAN road armed, or its Start
    {Phase::Starting, Phase::Armed},      // the serial worker begins
    {Phase::Starting, Phase::Ending},     // a Start failed, or a dry run is done
    {Phase::Armed, Phase::Transferring},  // the first bytes go out
    {Phase::Armed, Phase::Ending},        // gave up, failed, or all fetched between two looks
    {Phase::Transferring, Phase::Armed},  // a stall or a fresh attempt
    {Phase::Transferring, Phase::Ending}, // every file arrived, or the transfer failed
    {Phase::Ending, Phase::Verifying},    // the success is to be proven
    {Phase::Verifying, Phase::Ending},    // the proof is over
}};

} // namespace

bool EngineState::Allows(Phase from, Phase to)
{
    return std::find(kMoves.begin(), kMoves.end(), std::pair{from, to}) != kMoves.end();
}

QString EngineState::Name(Phase phase)
{
    switch (phase) {
    case Phase::Idle:
        return QStringLiteral("Idle");
    case Phase::Starting:
        return QStringLiteral("Starting");
    case Phase::Armed:
        return QStringLiteral("Armed");
    case Phase::Transferring:
        return QStringLiteral("Transferring");
    case Phase::Verifying:
        return QStringLiteral("Verifying");
    case Phase::Ending:
        return QStringLiteral("Ending");
    }
    return QString();
}

bool EngineState::IsBusy() const
{
    const Phase phase = Current();
    return phase == Phase::Armed || phase == Phase::Transferring;
}

bool EngineState::BeginRun() { return Move(Phase::Starting); }
bool EngineState::Arm() { return Move(Phase::Armed); }
bool EngineState::BeginTransfer() { return Move(Phase::Transferring); }
bool EngineState::AwaitAttempt() { return Move(Phase::Armed); }
bool EngineState::Finish() { return Move(Phase::Ending); }
bool EngineState::Verify() { return Move(Phase::Verifying); }

void EngineState::Reset()
{
    m_phase.store(Phase::Idle);
}

// One thread moves the state at a time (the face's before a run's thread
// starts and after it has been joined, the run's in between); the
// compare-exchange only keeps a wrong caller from slipping through.
bool EngineState::Move(Phase to)
{
    Phase from = m_phase.load();
    do {
        if (!Allows(from, to)) {
            qCritical("EngineState: refused move %s -> %s", qPrintable(Name(from)), qPrintable(Name(to)));
            Q_ASSERT_X(false, "EngineState::Move", "a move the table does not allow");
            return false;
        }
    } while (!m_phase.compare_exchange_weak(from, to));
    return true;
}
