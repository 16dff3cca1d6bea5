#pragma once
#include <QHostAddress>
#include <QString>

#include <functional>

// What the LAN monitor watches on the file server: the two transfer counters
// and the name of the file asked for last. The calls come from the monitor's
// thread while the server's threads move the values, so an implementation
// must read and reset them atomically and copy the name whole.
class LanMonitorSource
{
public:
    virtual ~LanMonitorSource() = default;

    virtual int GetFilesSent() const = 0;  // downloads completed since the last reset
    virtual int GetBytesSent() const = 0;  // bytes sent on all connections since the last reset
    virtual void ResetFilesSent() = 0;
    virtual void ResetBytesSent() = 0;
    virtual QString GetRequestedFile() const = 0; // the latest RETR argument, lower-cased
    virtual void ClearRequestedFile() = 0;

    // Which clients count: only the sessions from one address (the instrument
    // an update command has just named this PC to), or every client. A source
    // that cannot tell clients apart ignores these.
    virtual void FollowPeer(const QHostAddress &) {}
    virtual void FollowAll() {}

    // The file-server commands of the clients that count, one line each as the
    // client sent it ("RETR gui.znc", a password masked), handed to sink in
    // their order, on a thread that no file-server session waits for (the sink
    // may write to disk). An empty sink ends that and returns once the old one
    // has had every line handed to it. A source without commands ignores it.
    using CommandSink = std::function<void(const QString &line)>;
    virtual void SetCommandSink(CommandSink sink) { Q_UNUSED(sink); }
    // The port the file server listens on; 0 when not listening or not known.
    virtual int ServerPort() const { return 0; }
};
