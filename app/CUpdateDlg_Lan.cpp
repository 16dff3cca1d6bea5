// The LAN road's share of the dialog: the file server the instrument fetches
// from, arming the engine's monitor, and the pause before a re-armed server
// listens again.
#include "CUpdateDlg.h"

#include "CFileServer.h"
#include "LanMonitorFileSize.h"
#include "QueuedFace.h"
#include "UpdateView.h"

#include <QGuiApplication>

namespace {

// The size helpers report nothing.
class SilentView : public UpdateView
{
public:
    void SetFileLabel(const QString &) override {}
    void SetTotalLabel(const QString &) override {}
    void SetInfoText(const QString &) override {}
    void SetFileRange(int, int) override {}
    void SetFilePos(int) override {}
    void SetTotalRange(int, int) override {}
    void SetTotalPos(int) override {}
    void TimeSetTotal(double) override {}
    void TimeStart() override {}
    void TimeAddProgress(double) override {}
    void TimeReset() override {}
    void LockControls() override {}
    void ResetUi() override {}
    void ShowError(const QString &) override {}
    void ShowUpdateSuccess() override {}
    void EndDialog() override {}
};

} // namespace

// The LAN radio: the previous run has been stopped.
void CUpdateDlg::ArmLanRoad()
{
    BeginRun();
    m_engine->ArmLan();
    StartFileServer(); // a server that cannot listen shows up at Start
}

// ResetUi in LAN mode with no worker running: the monitor at once, the file
// server after a pause. The dialog takes input meanwhile (the close box
// closes it); only the cursor says that it waits.
void CUpdateDlg::RearmLanAfterReset()
{
    BeginRun();
    m_engine->ArmLan();
    if (!m_bLanPauseCursor) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        m_bLanPauseCursor = true;
    }
    m_lanPause.start(m_timings.lanResetWait);
}

void CUpdateDlg::OnLanPauseOver()
{
    EndLanPause();
    StartFileServer();
}

void CUpdateDlg::EndLanPause()
{
    m_lanPause.stop();
    if (!m_bLanPauseCursor)
        return;
    m_bLanPauseCursor = false;
    QGuiApplication::restoreOverrideCursor();
}

int CUpdateDlg::ServedFileSize(QString name)
{
    SilentView view;
    FileServerSource source;
    const QString folder = m_strUpdateDir;
    return LanMonitor(view, source, {}, [folder](const QString &n) { return LanMonitorFileSize::Query(folder, n); })
        .ServedFileSize(std::move(name));
}

int CUpdateDlg::BytesIntoCurrentFile(const LanMonitor::ServedNames &names, int k)
{
    SilentView view;
    FileServerSource source;
    const QString folder = m_strUpdateDir;
    return LanMonitor(view, source, {}, [folder](const QString &n) { return LanMonitorFileSize::Query(folder, n); })
        .BytesIntoCurrentFile(names, k);
}

bool CUpdateDlg::StartFileServer()
{
    CFileServer &server = TheFileServer();
    QString home = m_strUpdateDir;
    if (home.endsWith(QLatin1Char('/')))
        home.chop(1);
    server.SetHomeFolder(home);
    return server.Start();
}

void CUpdateDlg::StopFileServer()
{
    TheFileServer().Stop();
}

// Cancel: clear the server's two counters, then stop it.
void CUpdateDlg::CancelFileServer()
{
    CFileServer &server = TheFileServer();
    server.ResetFilesSent();
    server.ResetBytesSent();
    server.Stop();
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
