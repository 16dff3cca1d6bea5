#include "app/UpdateController.h"

#include "records/UpdateHistory.h"

#include <utility>

namespace {

UpdateSession::SerialSettings SerialSettingsOf(const ConnectionSettings &settings)
{
    return {settings.comPort, settings.baudRate};
}

} // namespace

UpdateController::UpdateController(UpdateEvents &face)
    // The engine's calls count only while the run that made them has not been stopped since.
    : m_queuedFace(face, [this](quint64 tag) { return tag == m_workerGeneration; })
{
}

UpdateController::~UpdateController()
{
    Shutdown();
}

void UpdateController::SetTimings(const Timings &timings)
{
    m_timings = timings;
    if (m_engine) {
        UpdateSession::Settings settings = m_engine->GetSettings();
        settings.timings = m_timings.engine;
        m_engine->Configure(std::move(settings));
    }
}

void UpdateController::SetSleepInhibitorBus(const QString &address)
{
    m_sleepInhibitor = std::make_unique<SleepInhibitor>(address);
}

void UpdateController::SetReceiveErrorHandler(std::function<void(const QString &)> handler)
{
    m_lanHost.SetReceiveErrorHandler(std::move(handler));
}

// Every setting the engine takes is given here, and only here.
void UpdateController::CreateEngine(const QString &packageFolder, const QString &model)
{
    m_packageFolder = packageFolder;
    UpdateSession::Settings settings;
    settings.timings = m_timings.engine;
    settings.lanSource = &m_lanSource;
    settings.history = std::make_shared<UpdateHistory>();
    settings.face = QStringLiteral("dialog");
    m_engine = std::make_unique<UpdateSession>(m_queuedFace, packageFolder, model, std::move(settings));
}

void UpdateController::Shutdown()
{
    if (m_engine)
        StopRun();
    EndLanPause();
    m_lanHost.Stop();
    ReleaseSleepInhibitor();
    m_engine.reset();
}

void UpdateController::StopRun()
{
    ++m_workerGeneration; // whatever the run has queued is dropped from now on
    m_engine->Stop();
    EndStarting();
    EndLanPause(); // a server restart planned for the stopped run is off
    emit RunStopped();
}

void UpdateController::BeginRun()
{
    StopRun();
    m_queuedFace.SetTag(m_workerGeneration);
}

void UpdateController::ArmSerial(const ConnectionSettings &settings)
{
    if (m_engine->IsBusy()) {
        StopRun();
        m_lanHost.Stop();
    }
    BeginRun(); // also joins a run that has ended by itself
    // After a Cancel the instrument may still ask for the block it misses.
    m_engine->ArmSerial(SerialSettingsOf(settings), std::exchange(m_cancelled, false));
}

void UpdateController::ArmLan()
{
    BeginRun();
    m_failedLanAddress.clear(); // the road was chosen anew
    m_lanHost.Start(m_packageFolder); // a server that cannot listen shows up at Start
    m_engine->ArmLan();
}

void UpdateController::RearmLan(const QString &address)
{
    if (m_engine->IsBusy())
        return; // the monitor watches on
    BeginRun();
    // After a failed Start the road follows the instrument it talked to, as
    // long as the address still names it.
    if (address != m_failedLanAddress)
        m_failedLanAddress.clear();
    m_engine->ArmLan(m_failedLanAddress);
    if (!m_lanPausing) {
        m_lanPausing = true;
        emit LanPauseChanged(true);
    }
    m_lanHost.StartAfter(m_timings.lanResetWait, m_packageFolder, [this](bool) { EndLanPause(); });
}

void UpdateController::EndLanPause()
{
    m_lanHost.CancelPause();
    if (!m_lanPausing)
        return;
    m_lanPausing = false;
    emit LanPauseChanged(false);
}

void UpdateController::StartSerial(const ConnectionSettings &settings)
{
    BeginRun(); // the armed worker goes; the file server is not touched
    BeginStarting();
    m_engine->StartSerial(SerialSettingsOf(settings));
}

bool UpdateController::RestartFileServer()
{
    EndLanPause(); // the server starts here and now
    if (m_lanHost.IsStarted())
        m_lanHost.Stop();
    return m_lanHost.Start(m_packageFolder);
}

void UpdateController::StartLan(const ConnectionSettings &settings)
{
    BeginRun();
    BeginStarting();
    m_engine->StartLan({settings.address.Dotted(), settings.tcpPort});
    // The engine ends Start; its monitor then takes over.
}

void UpdateController::BeginStarting()
{
    if (m_starting)
        return;
    m_starting = true;
    emit StartingChanged(true);
}

void UpdateController::EndStarting()
{
    if (!m_starting)
        return;
    m_starting = false;
    emit StartingChanged(false);
}

void UpdateController::Cancel(UpdateRoad road)
{
    StopRun(); // also closes the link
    m_lanHost.Stop(true); // the server's two counters cleared first
    // The instrument may still be in its file: the serial road re-arms on a quiet line.
    m_cancelled = road == UpdateRoad::Serial;
}

void UpdateController::HoldSleepInhibitor()
{
    if (m_inhibitTried)
        return;
    m_inhibitTried = true;
    m_sleepInhibitor->Acquire(); // without logind the update runs all the same
}

void UpdateController::ReleaseSleepInhibitor()
{
    m_inhibitTried = false;
    m_sleepInhibitor->Release();
}
