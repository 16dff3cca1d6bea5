#pragma once
#include "app/ConnectionSettings.h"
#include "hosting/FileServerSource.h"
#include "hosting/LanHost.h"
#include "hosting/SleepInhibitor.h"
#include "session/QueuedFace.h"
#include "session/UpdateSession.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// The dialog's update without its widgets: the engine and its history, the
// LAN road's file server with the pause before it restarts, the sleep
// inhibitor, and the order of arming, Start, Cancel and stop. Each run is
// tagged; the engine's events reach the face queued to this object's thread,
// and only while the run that sent them has not been stopped. The face
// learns from the signals what else it must show. GUI thread only.
class UpdateController : public QObject
{
    Q_OBJECT
public:
    // The waits of an update; the defaults are the program's.
    struct Timings
    {
        UpdateSession::Timings engine;
        std::chrono::milliseconds lanResetWait{3000}; // before the file server restarts
    };

    explicit UpdateController(UpdateEvents &face);
    ~UpdateController() override;

    UpdateController(const UpdateController &) = delete;
    UpdateController &operator=(const UpdateController &) = delete;

    void SetTimings(const Timings &timings);
    const Timings &GetTimings() const { return m_timings; }
    // The bus of the sleep inhibitor (the system bus by default).
    void SetSleepInhibitorBus(const QString &address);
    void SetReceiveErrorHandler(std::function<void(const QString &)> handler);

    // The engine for the package in packageFolder (model: the package's);
    // once, before anything below.
    void CreateEngine(const QString &packageFolder, const QString &model);
    // Stops everything, gives the inhibitor back and lets the engine go (the
    // link goes with it); idempotent.
    void Shutdown();

    // Each of these stops the run in progress first.
    void ArmSerial(const ConnectionSettings &settings);
    void ArmLan(); // the road chosen anew: follows any client
    // The LAN road after an attempt: unless its monitor is busy, the monitor
    // at once and the file server after the pause (LanPauseChanged).
    // address: the one in the dialog, which a failed Start's road follows.
    void RearmLan(const QString &address);
    // A failed LAN Start talked to address: re-armed, the road follows it
    // until the road or the address changes.
    void FollowFailedLanStart(const QString &address) { m_failedLanAddress = address; }

    // Start: the face has asked what it asks and locked its controls.
    void StartSerial(const ConnectionSettings &settings);
    // The LAN Start's file server, restarted here and now; false when it cannot listen.
    bool RestartFileServer();
    void StartLan(const ConnectionSettings &settings); // the file server listens
    void EndStarting(); // the command dialogue is over
    // "Cancel Update?" answered Yes on this road: the run and the file server stop.
    void Cancel(UpdateRoad road);
    // Ends the run at once, closes the link and drops what it has queued.
    void StopRun();

    // Keeps the machine awake while an update runs: one attempt per busy period.
    void HoldSleepInhibitor();
    void ReleaseSleepInhibitor();

    bool IsRunning() const { return m_engine && m_engine->IsRunning(); }
    bool IsBusy() const { return m_engine && m_engine->IsBusy(); }
    bool IsStarting() const { return m_starting; }
    bool IsSleepInhibited() const { return m_sleepInhibitor->IsHeld(); }
    // The tag of the current run; a stop moves it on.
    quint64 Generation() const { return m_workerGeneration; }
    UpdateSession &Engine() { return *m_engine; }

signals:
    void RunStopped();                   // a box the run waited for has nothing left to answer
    void StartingChanged(bool starting); // the command dialogue of a Start runs
    void LanPauseChanged(bool pausing);  // the file server waits to restart

private:
    void BeginRun(); // stops the run in progress and tags the next one
    void BeginStarting();
    void EndLanPause(); // drops a pending restart of the server

    Timings m_timings;
    FileServerSource m_lanSource;
    QueuedFace m_queuedFace;
    std::unique_ptr<UpdateSession> m_engine;
    QString m_packageFolder;
    quint64 m_workerGeneration = 0;
    LanHost m_lanHost; // the file server's life and the pause before it restarts
    std::unique_ptr<SleepInhibitor> m_sleepInhibitor = std::make_unique<SleepInhibitor>();
    bool m_inhibitTried = false; // one attempt per busy period
    bool m_starting = false;     // Start's command dialogue runs
    bool m_lanPausing = false;
    bool m_cancelled = false;    // the next serial worker starts on a quiet line
    // The instrument a failed LAN Start talked to.
    QString m_failedLanAddress;
};
