#pragma once

// The waits of the file server, injectable so that tests need not sit them out.
struct CServerTimings {
    int idleMs = 5 * 60 * 1000;  // a session without traffic for longer than this ends
    int dataWaitMs = 10000;      // wait for a data connection to come up
    int retrPauseMs = 200;       // pause after RETR names its file, for the LAN monitor
    int stopWaitMs = 5000;       // Stop waits this long for each session

    // Period of the idle check: once a second, finer for short test time-outs.
    int IdleCheckMs() const { return idleMs >= 5000 ? 1000 : (idleMs / 5 > 10 ? idleMs / 5 : 10); }
};
