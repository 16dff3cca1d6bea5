// The LAN road's share of the dialog: the file server the instrument fetches
// from, arming the engine's monitor, and the pause before a re-armed server
// listens again.
#include "app/CUpdateDlg.h"


#include <QGuiApplication>

// The LAN radio: the previous run has been stopped.
void CUpdateDlg::ArmLanRoad()
{
    BeginRun();
    m_strFailedLanAddress.clear(); // the road was chosen anew
    StartFileServer(); // a server that cannot listen shows up at Start
    m_engine->ArmLan();
}

// ResetUi in LAN mode with no worker running: the monitor at once, the file
// server after a pause. The dialog takes input meanwhile (the close box
// closes it); only the cursor says that it waits.
void CUpdateDlg::RearmLanAfterReset()
{
    BeginRun();
    // After a failed Start the road follows the instrument it talked to, as
    // long as the address still names it.
    if (m_ipAddress->text() != m_strFailedLanAddress)
        m_strFailedLanAddress.clear();
    m_engine->ArmLan(m_strFailedLanAddress);
    if (!m_bLanPauseCursor) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        m_bLanPauseCursor = true;
    }
    m_lanHost.StartAfter(m_timings.lanResetWait, m_package.BaseFolder(), [this](bool) { EndLanPause(); });
}

void CUpdateDlg::EndLanPause()
{
    m_lanHost.CancelPause();
    if (!m_bLanPauseCursor)
        return;
    m_bLanPauseCursor = false;
    QGuiApplication::restoreOverrideCursor();
}

bool CUpdateDlg::StartFileServer()
{
    return m_lanHost.Start(m_package.BaseFolder());
}

void CUpdateDlg::StopFileServer()
{
    m_lanHost.Stop();
}

// Cancel: clear the server's two counters, then stop it.
void CUpdateDlg::CancelFileServer()
{
    m_lanHost.Stop(true);
}

void CUpdateDlg::HoldSleepInhibitor()
{
    if (m_bInhibitTried)
        return;
    m_bInhibitTried = true;
    m_sleepInhibitor->Acquire(); // without logind the update runs all the same
}

void CUpdateDlg::ReleaseSleepInhibitor()
{
    m_bInhibitTried = false;
    m_sleepInhibitor->Release();
}
