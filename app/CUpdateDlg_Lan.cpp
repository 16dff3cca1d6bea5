// The LAN road's share of the dialog: Start over TCP, the file server the
// instrument fetches from, and the monitor that follows its downloads.
#include "CUpdateDlg.h"

#include "CFileServer.h"
#include "CPort.h"
#include "CPortException.h"
#include "CoalescingView.h"
#include "FileServerSource.h"
#include "LanMonitorFileSize.h"
#include "QueuedView.h"
#include "WorkerThread.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QHostAddress>
#include <QLineEdit>
#include <QTimer>

#include <thread>

void CUpdateDlg::StartLan()
{
    const QString address = m_ipAddress->text();
    if (TheFileServer().IsActive())
        StopFileServer();
    if (!StartFileServer()) {
        MessageBox(QMessageBox::Critical, QStringLiteral("Can't start FTP Server"));
        return; // the dialog stays idle
    }
    LockControls();
    StartOutcome outcome = StartOutcome::ResetUi;
    RunBlocking([this, &outcome, &address](QueuedView &view) { outcome = LanStartSequence(view, address); });
    if (outcome == StartOutcome::ResetUi)
        ResetUi();
    // Otherwise the monitor armed with the road takes over from here.
}

// The command dialogue over TCP, on the Start helper thread. Every failure
// returns the dialog to idle through ResetUi.
CUpdateDlg::StartOutcome CUpdateDlg::LanStartSequence(QueuedView &view, const QString &address)
{
    const auto fail = [this, &view](const QString &model) {
        view.ShowError(ConnectionMessage(model));
        ClosePort();
        return StartOutcome::ResetUi;
    };
    const StartOutcome outcome = StartGuarded(
        view,
        [&] {
            ClosePort();
            m_pPort->ConnectTcp(address, int(m_nTcpPort));

            const QString model = QueryModel();
            if (model.isEmpty())
                return fail(m_strModel);
            if (RefuseIncompatible(view, model))
                return StartOutcome::ResetUi;
            if (!SetEchoOnce())
                return fail(m_strModel);
            const QString hardware = QueryHardwareId();
            if (hardware.contains(QLatin1String("ERR")))
                return fail(model);
            const QString command = SelectAppImage(hardware, UpdateRoad::Lan);
            if (!CheckPackage(view))
                return StartOutcome::ResetUi; // the connection stays open
            SendHostIdentity(); // the instrument may know the PC already: go on either way
            if (SendUpdateCommand(command) >= 5)
                return fail(m_strModel);
            // From here the monitor follows only the instrument's own sessions.
            m_lanSource.FollowPeer(QHostAddress(m_pPort->PeerAddress()));
            return StartOutcome::StartWorker;
        },
        StartOutcome::ResetUi);
    if (outcome != StartOutcome::StartWorker)
        return outcome;

    view.Call([this](UpdateView &) {
        Control(IDOK)->setEnabled(false);
        SetInfoText(QStringLiteral("Rebooting %1...").arg(m_strModel));
        UpdateData(false);
    });
    std::this_thread::sleep_for(m_timings.rebootWait); // the instrument reboots meanwhile
    view.Call([this](UpdateView &) {
        SetInfoText(QStringLiteral("Press any key on the %1 to start update").arg(m_strModel));
    });
    return StartOutcome::StartWorker; // the TCP connection stays open
}

// The LAN radio: the previous worker has been stopped.
void CUpdateDlg::ArmLanRoad()
{
    StartLanMonitor();
    StartFileServer(); // a server that cannot listen shows up at Start
}

// ResetUi in LAN mode with no worker running.
void CUpdateDlg::RearmLanAfterReset()
{
    StartLanMonitor();
    PauseWithoutInput(m_timings.lanResetWait);
    StartFileServer();
}

void CUpdateDlg::PauseWithoutInput(std::chrono::milliseconds duration)
{
    // The window keeps painting and the worker's calls keep arriving; clicks,
    // keys and the close box wait.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const bool wasStarting = m_bStarting;
    m_bStarting = true;
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_bStarting = wasStarting;
    QGuiApplication::restoreOverrideCursor();
}

void CUpdateDlg::StartLanMonitor()
{
    StopWorker();
    m_lanPackage = m_package; // the worker's own copy: it measures the files on its thread
    m_lanSource.FollowAll(); // until Start names the instrument, any client counts
    StartWorker([this](QueuedView &view, WorkerStop &stop) { LanMonitorThread(this, view, stop); });
}

int CUpdateDlg::LanMonitorThread(CUpdateDlg *dialog, QueuedView &view, WorkerStop &stop)
{
    dialog->RunLanMonitor(view, stop);
    return 0;
}

void CUpdateDlg::RunLanMonitor(QueuedView &view, WorkerStop &stop)
{
    m_bWorkerBusy.store(true);
    // The sizes reach the dialog's members on the GUI thread.
    UpdatePackage &package = m_lanPackage;
    auto checkPackage = [this, &package, &view] {
        LanMonitor::PackageCheck check;
        check.complete = package.CheckPackage(nullptr);
        check.sizes = {package.SizeGui(), package.SizeApp(), package.SizeNewVers(), package.SizeDigiZf(),
                       package.SizeFracN()};
        view.Post([this, sizes = check.sizes](UpdateView &) {
            m_nSizeGui = sizes.gui;
            m_nSizeApp = sizes.app;
            m_nSizeNewVers = sizes.newVers;
            m_nSizeDigiZf = sizes.digiZf;
            m_nSizeFracN = sizes.fracN;
        });
        return check;
    };
    FileServerSource &source = m_lanSource;
    // The monitor states the same texts and positions on every poll; only
    // changes need to wake the GUI thread.
    CoalescingView coalesced(view);
    LanMonitor monitor(coalesced, source, checkPackage, ServedFileSizeLookup(), m_timings.lanMonitor);
    if (monitor.Run(stop) == LanMonitor::Outcome::Succeeded)
        m_bWorkerBusy.store(false);
}

LanMonitor::FileSizeFunction CUpdateDlg::ServedFileSizeLookup() const
{
    return [folder = m_strUpdateDir](const QString &name) { return LanMonitorFileSize::Query(folder, name); };
}

int CUpdateDlg::ServedFileSize(QString name)
{
    FileServerSource source;
    return LanMonitor(*this, source, {}, ServedFileSizeLookup()).ServedFileSize(std::move(name));
}

int CUpdateDlg::BytesIntoCurrentFile(const LanMonitor::ServedNames &names, int k)
{
    FileServerSource source;
    return LanMonitor(*this, source, {}, ServedFileSizeLookup()).BytesIntoCurrentFile(names, k);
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
