#pragma once
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CFileServer;
class FileServerSource;

// The LAN road's file server as every face hosts it: the release's Update
// folder, the port, room for the instruments served at once, and the pause
// before a re-armed server listens again. The server stops (its counters
// cleared) when this object goes. Use it from the server's (GUI or main) thread.
class LanHost
{
public:
    LanHost(); // the program's one server
    explicit LanHost(CFileServer &server);
    ~LanHost();

    LanHost(const LanHost &) = delete;
    LanHost &operator=(const LanHost &) = delete;

    // Serves releaseFolder's Update folder, restarting a server that runs.
    // instruments: how many are updated at once; port: the port to listen on
    // (none: the server's own setting). False when the port cannot be bound
    // (StartFailure() says why).
    bool Start(const QString &releaseFolder, int instruments = 1, std::optional<int> port = std::nullopt);
    // Start after a pause (a re-armed road gives the instrument time to let
    // go of its old sessions); then started(ok) runs. A Start or Stop meanwhile cancels it.
    void StartAfter(std::chrono::milliseconds pause, const QString &releaseFolder,
                    std::function<void(bool ok)> started = {});
    bool IsPausing() const { return m_pause.isActive(); }
    void CancelPause();
    // clearCounters: Cancel clears the download and byte counters first.
    void Stop(bool clearCounters = false);
    bool IsStarted() const;

    // The server's receive errors (none by default).
    void SetReceiveErrorHandler(std::function<void(const QString &)> handler);
    CFileServer &Server() const { return m_server; }
    // A view of this server for one engine (its counters, requests and events).
    std::unique_ptr<FileServerSource> NewSource() const;
    // After a failed Start: "Can't start FTP Server on port N: <the system's reason>".
    QString StartFailure() const;

    // Sessions the server allows: twice the instruments, at least kMinSessions.
    // An instrument that rebooted may leave its old session open until the
    // server's idle time-out; its new one must still find room.
    static constexpr int kMinSessions = 10;
    static int SessionLimit(int instruments);

private:
    CFileServer &m_server;
    QTimer m_pause;
    QString m_pauseFolder;
    std::function<void(bool)> m_afterPause;
};
