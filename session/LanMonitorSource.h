#pragma once
#include <QHostAddress>
#include <QString>

#include <functional>
#include <vector>

// What the file server saw of a client, as it happened.
struct ServerEvent
{
    enum Kind { SessionOpened, LoggedIn, LoginRefused, FileRequested, FileDone, FileFailed, SessionClosed };
    Kind kind = SessionOpened;
    QString name;     // FileRequested/FileDone/FileFailed: the RETR argument as the client gave it
    qint64 bytes = 0; // FileDone: the bytes of that file sent
};

// What the LAN monitor watches on the file server: the two transfer counters
// and the name of the file asked for last (the display), and the server's own
// events of the followed clients (which file arrived, logins). The calls come
// from the monitor's thread while the server's threads move the values, so an
// implementation must read and reset them atomically and copy the name whole.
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

    // Whether SetActivityWake is honoured: only then may a monitor sleep until woken.
    virtual bool SignalsActivity() const { return false; }

    // The file-server commands of the clients that count, one line each as the
    // client sent it ("RETR gui.znc", a password masked), handed to sink in
    // their order, on a thread that no file-server session waits for (the sink
    // may write to disk). An empty sink ends that and returns once the old one
    // has had every line handed to it. A source without commands ignores it.
    using CommandSink = std::function<void(const QString &line)>;
    virtual void SetCommandSink(CommandSink sink) { Q_UNUSED(sink); }
    // The port the file server listens on, or will listen on once started; 0 when not known.
    virtual int ServerPort() const { return 0; }

    // The followed clients' events since the last call, oldest first. Every
    // FileRequested ends in one FileDone or FileFailed of the same name. At most
    // 4096 are kept: past that the oldest SessionOpened, SessionClosed or
    // FileRequested goes first, then the oldest FileFailed or LoginRefused;
    // a FileDone or LoggedIn only when nothing else is left, and then counted
    // (see the implementation's DroppedEvents).
    virtual std::vector<ServerEvent> TakeEvents() { return {}; }
    // Sessions of the followed clients open now.
    virtual int OpenSessions() const { return 0; }
    // Called (any thread) whenever an event or a byte notice of a followed client
    // arrives, so that a monitor sleeping while no session is open wakes at once;
    // empty to remove (waits for a call in progress). The call must be short and
    // must not call back into the source.
    virtual void SetActivityWake(std::function<void()> wake) { Q_UNUSED(wake); }
};
