#pragma once
#include <QString>

#include <atomic>

// Where the engine stands in a run, held in one place for the face's thread
// and the run's thread alike. The run and its workers move it; the face
// reads it (IsBusy, IsRunning). Every move is checked against one table; a
// move the table does not allow is a programming error: it stops a debug
// build and is refused (and logged) in a release build.
class EngineState
{
public:
    enum class Phase
    {
        Idle,         // no run, or the run has ended
        Starting,     // the run's own steps with no worker watching (a serial
                      // road opening its port, a Start's command dialogue)
        Armed,        // a worker watches the road for the instrument
        Transferring, // the instrument fetches the package
        Verifying,    // the worker has ended; the run proves the update
        Ending,       // the worker or the Start has ended; the run reports it
                      // and closes the link
    };

    Phase Current() const { return m_phase.load(); }
    // A worker watches the road or serves the instrument. A LAN Start is
    // armed from its first step: its monitor follows the Start.
    bool IsBusy() const;
    bool IsRunning() const { return Current() != Phase::Idle; }

    // The moves, each named for what happened.
    bool BeginRun();       // a run begins without a worker: Starting
    bool Arm();            // a worker watches the road: Armed
    bool BeginTransfer();  // the instrument has begun to fetch
    bool AwaitAttempt();   // the attempt is over; the worker waits for the next
    bool Finish();         // the worker or the Start has ended: Ending
    bool Verify();         // the ended run proves the update
    void Reset();          // stopped or over: Idle, from any phase

    // Whether the table allows from -> to.
    static bool Allows(Phase from, Phase to);
    static QString Name(Phase phase);

private:
    bool Move(Phase to);

    std::atomic<Phase> m_phase{Phase::Idle};
};
