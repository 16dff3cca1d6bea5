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

    // False when the port cannot be bound. onError: the server's receive errors.
    bool Start(const QString &releaseFolder, int sessions, std::function<void(const QString &)> onError);
    void Stop();
    CFileServer &Server() const { return m_server; }
    bool IsStarted() const { return m_started; }

    // The single road's default session limit; several instruments raise it.
    static constexpr int kDefaultSessions = 10;

private:
    const CliOptions &m_options;
    CFileServer &m_server;
    bool m_started = false;
};
