// Start, Cancel and the end of the dialog.
#include "CUpdateDlg.h"

#include "CIncompatibleDlg.h"
#include "CLabeledProgressCtrl.h"
#include "CPort.h"
#include "CPortException.h"
#include "CTimeLabel.h"
#include "QueuedView.h"
#include "UpdatePackage.h"
#include "WorkerThread.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPushButton>

#include <cstdlib>
#include <thread>

namespace {

// The wait cursor for as long as the GUI thread is busy with a handler.
class WaitCursor
{
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace

QString CUpdateDlg::ConnectionMessage(const QString &model) const
{
    return QStringLiteral("Can't start update!\r\nMake sure your %1 is connected    ").arg(model);
}

void CUpdateDlg::RunBlocking(const std::function<void(QueuedView &view)> &task)
{
    // The helper's calls are always wanted: the dialog waits for it to end.
    QueuedView view(this, *this, [] { return true; });
    QEventLoop loop;
    const bool wasStarting = m_bStarting;
    m_bStarting = true;
    std::thread helper([this, &task, &view, &loop] {
        task(view);
        // Queued behind every call the task has made, so those run first.
        QMetaObject::invokeMethod(this, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    helper.join();
    m_bStarting = wasStarting;
}

void CUpdateDlg::OnOK()
{
    WaitCursor waitCursor;
    if (!UpdateData(true))
        return;
    if (m_nConnection == 0)
        StartSerial();
    else if (m_nConnection == 1)
        StartLan();
}

void CUpdateDlg::StartSerial()
{
    const QString question =
        QStringLiteral("The serial update can take up to 40 minutes.     \r\nDo you wish to continue?\r\n");
    if (MessageBox(QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;

    WaitCursor waitCursor;
    StopWorker(); // the file server is not touched
    StartOutcome outcome = StartOutcome::StayIdle;
    RunBlocking([this, &outcome](QueuedView &view) { outcome = SerialStartSequence(view); });
    switch (outcome) {
    case StartOutcome::StayIdle:
        break;
    case StartOutcome::ResetUi:
        ResetUi();
        break;
    case StartOutcome::StartWorker:
        StartSerialWorker(false); // the port stays open for it
        break;
    }
}

CUpdateDlg::StartOutcome CUpdateDlg::StartGuarded(QueuedView &view,
                                                  const std::function<StartOutcome()> &steps,
                                                  StartOutcome onFailure)
{
    try {
        return steps();
    } catch (const CPortException &e) {
        view.ShowError(e.GetErrorMessage().left(99));
    } catch (...) {
        view.ShowError(QStringLiteral("Unexpected exception"));
    }
    try {
        ClosePort();
    } catch (const CPortException &) {
    }
    return onFailure;
}

bool CUpdateDlg::RefuseIncompatible(QueuedView &view, const QString &model)
{
    if (model != QLatin1String("Morvex") || m_strModel == model)
        return false;
    view.Call([this](UpdateView &) {
        CIncompatibleDlg incompatible(this);
        RunDialog(incompatible);
    });
    ClosePort();
    return true;
}

CUpdateDlg::StartOutcome CUpdateDlg::SerialStartSequence(QueuedView &view)
{
    const StartOutcome outcome = StartGuarded(view, [this, &view] {
        ClosePort();
        m_pPort->OpenSerial(m_nComPort + 1, std::atoi(m_strBaudRate.toLatin1().constData()), 8, 0, 0);

        const QString model = QueryModel();
        if (model.isEmpty()) {
            view.ShowError(ConnectionMessage(m_strModel));
            ClosePort();
            return StartOutcome::StayIdle;
        }
        if (RefuseIncompatible(view, model))
            return StartOutcome::StayIdle;
        if (SetEcho(QStringLiteral("ON")) >= 5) {
            view.ShowError(ConnectionMessage(m_strModel));
            ClosePort();
            return StartOutcome::StayIdle;
        }
        const QString hardware = QueryHardwareId();
        if (hardware.contains(QLatin1String("ERR"))) {
            view.ShowError(ConnectionMessage(model));
            ClosePort();
            return StartOutcome::ResetUi;
        }
        const QString command = SelectAppImage(hardware, UpdateRoad::Serial);
        if (!CheckPackage(view))
            return StartOutcome::StayIdle; // the port stays open
        if (SendUpdateCommand(command) >= 5) {
            view.ShowError(ConnectionMessage(m_strModel));
            ClosePort();
            return StartOutcome::StayIdle;
        }
        return StartOutcome::StartWorker;
    });
    if (outcome != StartOutcome::StartWorker)
        return outcome;

    view.Call([this](UpdateView &) {
        Control(IDOK)->setEnabled(false);
        SetInfoText(QStringLiteral("Rebooting %1...").arg(m_strModel));
        UpdateData(false);
        LockControls();
    });
    std::this_thread::sleep_for(m_timings.rebootWait); // the instrument reboots meanwhile
    view.Call([this](UpdateView &) {
        SetInfoText(QStringLiteral("Press any key on the %1 to start update").arg(m_strModel));
    });
    return StartOutcome::StartWorker;
}

void CUpdateDlg::OnCancel()
{
    if (m_bStarting)
        return;
    if (static_cast<QPushButton *>(Control(IDCANCEL))->text() == QLatin1String("Close")) {
        QDialog::reject();
        return;
    }
    if (MessageBox(QMessageBox::Question, QStringLiteral("Cancel Update?"),
                   QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    StopWorker();
    CancelFileServer();
    m_timeLabel->Reset();
    RunBlocking([this](QueuedView &) {
        try {
            ClosePort();
        } catch (const CPortException &) {
        }
    });
    m_bCancelled = m_nConnection == 0; // the instrument may still be in its file: re-arm on a quiet line
    ResetUi();
}

void CUpdateDlg::DestroyWindow()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    StopWorker();
    m_timeLabel->Reset();
    StopFileServer();
    ReleaseSleepInhibitor();
    m_pPort.reset();
}
