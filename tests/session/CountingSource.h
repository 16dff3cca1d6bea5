#pragma once
#include "session/LanMonitorSource.h"

#include <atomic>

// Passes every call to another source and counts the monitor's rounds, so a
// test can wait until the monitor has looked again instead of sleeping.
class CountingSource : public LanMonitorSource
{
public:
    explicit CountingSource(LanMonitorSource &inner) : m_inner(inner) {}

    // Rounds of the monitor's loop begun so far (each takes the events once).
    int Rounds() const { return m_rounds.load(); }
    // Times the monitor asked whether a session is open: it asks just before it sleeps idle.
    int IdleLooks() const { return m_idleLooks.load(); }

    int GetFilesSent() const override { return m_inner.GetFilesSent(); }
    int GetBytesSent() const override { return m_inner.GetBytesSent(); }
    void ResetFilesSent() override { m_inner.ResetFilesSent(); }
    void ResetBytesSent() override { m_inner.ResetBytesSent(); }
    QString GetRequestedFile() const override { return m_inner.GetRequestedFile(); }
    void ClearRequestedFile() override { m_inner.ClearRequestedFile(); }
    void FollowPeer(const QHostAddress &peer) override { m_inner.FollowPeer(peer); }
    void FollowAll() override { m_inner.FollowAll(); }
    bool SignalsActivity() const override { return m_inner.SignalsActivity(); }
    void SetCommandSink(CommandSink sink) override { m_inner.SetCommandSink(std::move(sink)); }
    int ServerPort() const override { return m_inner.ServerPort(); }
    std::vector<ServerEvent> TakeEvents() override
    {
        ++m_rounds;
        return m_inner.TakeEvents();
    }
    int OpenSessions() const override
    {
        ++m_idleLooks;
        return m_inner.OpenSessions();
    }
    void SetActivityWake(std::function<void()> wake) override { m_inner.SetActivityWake(std::move(wake)); }

private:
    LanMonitorSource &m_inner;
    mutable std::atomic<int> m_rounds{0};
    mutable std::atomic<int> m_idleLooks{0};
};
