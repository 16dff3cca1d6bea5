#pragma once
#include <QString>

#include <functional>

class CFileServer;
struct CliOptions;

// The program's file server as the LAN road needs it: the release's Update
// folder on the chosen port, serving at least sessions clients at once. Lives
// while this object does; stopped (and its counters reset) when it goes.
class LanServer
{
public:
    explicit LanServer(const CliOptions &options);
    ~LanServer();

    LanServer(const LanServer &) = delete;
    LanServer &operator=(const LanServer &) = delete;

    // False when the port cannot be bound. instruments: how many are updated
    // at once; onError: the server's receive errors.
    bool Start(const QString &releaseFolder, int instruments, std::function<void(const QString &)> onError);
    void Stop();
    CFileServer &Server() const { return m_server; }
    bool IsStarted() const { return m_started; }
    // After a failed Start: "Can't start FTP Server on port N: <the system's reason>".
    QString StartFailure() const;

    // Sessions the server allows: twice the instruments, at least kMinSessions.
    // An instrument that rebooted may leave its old session open until the
    // server's idle time-out; its new one must still find room.
    static constexpr int kMinSessions = 10;
    static int SessionLimit(int instruments);

private:
    const CliOptions &m_options;
    CFileServer &m_server;
    bool m_started = false;
};
