#pragma once

#include <QString>

#include <cstdint>

// What happened in one client's session, as the session saw it. Handed to the
// server's event observers on the session's own thread as it happens, except
// CountersMoved, which comes from the server's thread once the byte or file
// counters of that client have moved.
struct FileServerEvent {
    enum Kind {
        SessionOpened,
        LoggedIn,       // USER/PASS accepted
        LoginRefused,   // "421 Too many users" at the greeting, or a wrong password
        FileRequested,  // a RETR; name is its argument as the client gave it
        FileDone,       // that download sent whole; bytes: what this transfer sent
        FileFailed,     // that download ended any other way (refused, aborted, broken)
        SessionClosed,
        CountersMoved,  // the client's byte or file counter has moved (server's thread)
    };
    Kind kind = SessionOpened;
    uint32_t peer = 0;  // the client's IPv4 address, host order
    QString name;       // FileRequested, FileDone, FileFailed
    qint64 bytes = 0;   // FileDone
};
