#pragma once

#include <algorithm>

// The waits of the file server, injectable so that tests need not sit them out.
struct CServerTimings {
    int idleMs = 5 * 60 * 1000;  // a logged-in session without traffic for longer than this ends
    int loginMs = 30 * 1000;     // a connection that has not logged in by then ends
    int dataWaitMs = 10000;      // wait for a data connection to come up
    int retrPauseMs = 200;       // pause after RETR names its file, for the LAN monitor
    int stopWaitMs = 5000;       // Stop waits this long for each session
    int loginFailDelayMs = 2000; // after the last allowed wrong password, before the connection closes

    // Period of the idle and login checks: once a second, finer for short test time-outs.
    int IdleCheckMs() const
    {
        const int shortest = std::min(idleMs, loginMs);
        return shortest >= 5000 ? 1000 : std::max(shortest / 5, 10);
    }
};
