// The dialog's side of the engine's runs: stopping, tagging, the serial road.
#include "app/CUpdateDlg.h"

#include "session/QueuedFace.h"

#include <cstdlib>
#include <utility>

void CUpdateDlg::StopWorker()
{
    ++m_nWorkerGeneration; // whatever the run has queued is dropped from now on
    m_engine->Stop();
    EndStarting();
    EndLanPause(); // a server restart planned for the stopped run is off
    if (m_workerBox)
        m_workerBox->reject();
}

void CUpdateDlg::BeginRun()
{
    StopWorker();
    m_queuedFace->SetTag(m_nWorkerGeneration);
}

UpdateSession::SerialSettings CUpdateDlg::SerialSettingsNow() const
{
    return {m_nComPort + 1, std::atoi(m_strBaudRate.toLatin1().constData())};
}

void CUpdateDlg::ArmSerialLink()
{
    if (m_engine->IsBusy()) {
        StopWorker();
        StopFileServer();
    }
    BeginRun(); // also joins a run that has ended by itself
    // After a Cancel the instrument may still ask for the block it misses.
    m_engine->ArmSerial(SerialSettingsNow(), std::exchange(m_bCancelled, false));
}
