#pragma once

// Exit status of tavrin-update; scripts depend on these values.
enum ExitCode : int {
    ExitUpdated = 0,       // updated (check: the package is complete)
    ExitFailed = 1,        // the update failed after it began
    ExitUsage = 2,         // bad arguments, or the package is missing or incomplete
    ExitUnreachable = 3,   // the instrument did not answer or could not be reached
    ExitIncompatible = 4,  // the instrument refused the package's model
    ExitServer = 5,        // the file server could not start
    ExitVersionMismatch = 6, // --verify: the instrument came back running another version
    ExitNoReturn = 7,      // --verify: the instrument did not come back in time
    ExitInterrupted = 130, // SIGINT, SIGTERM or SIGHUP
};

// Not an exit status: one of several instruments that was never contacted
// (its result has exit_code null and the outcome "not started").
constexpr int kNotStarted = -1;
