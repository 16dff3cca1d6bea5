// Start, Cancel and the end of the dialog.
#include "app/CUpdateDlg.h"

#include "app/CTimeLabel.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>

void CUpdateDlg::OnOK()
{
    if (m_controller.IsStarting())
        return; // one Start at a time
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const bool valid = UpdateData(true);
    QGuiApplication::restoreOverrideCursor();
    if (!valid)
        return;
    if (m_nConnection == 0)
        StartSerial();
    else if (m_nConnection == 1)
        StartLan();
}

void CUpdateDlg::StartSerial()
{
    if (MessageBox(QMessageBox::Question, UpdateSession::SerialConfirmationText(),
                   QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // The instrument may already have been told to reboot into its update: a
    // road, port or rate change must not abandon the Start under it. Cancel
    // (asking) stays the one way out, as during the transfer.
    LockControls();
    m_controller.StartSerial(Settings()); // the armed worker goes; the file server is not touched
}

void CUpdateDlg::UnlockAfterFailedStart()
{
    if (m_nConnection != 0)
        return; // the LAN road's failures reset the dialog themselves
    m_controller.ReleaseSleepInhibitor();
    SetEnabled({IDC_LAN, IDC_SERIAL, IDOK}, true);
    EnableSerialControls();
    static_cast<QPushButton *>(Control(IDCANCEL))->setText(QStringLiteral("Close"));
}

void CUpdateDlg::CloseCancelQuestion()
{
    if (m_cancelQuestion)
        m_cancelQuestion->reject(); // answers as No: OnCancel then does nothing
}

void CUpdateDlg::StartLan()
{
    const ConnectionSettings settings = Settings();
    if (!m_controller.RestartFileServer()) {
        MessageBox(QMessageBox::Critical, QStringLiteral("Can't start FTP Server"));
        return; // the dialog stays idle
    }
    LockControls();
    m_controller.StartLan(settings); // the engine ends Start; its monitor then takes over
}

void CUpdateDlg::OnCancel()
{
    const bool closeBox = m_bClosing;
    const bool starting = m_controller.IsStarting();
    if (!starting && static_cast<QPushButton *>(Control(IDCANCEL))->text() == QLatin1String("Close")) {
        QDialog::reject();
        return;
    }
    if (MessageBox(QMessageBox::Question, QStringLiteral("Cancel Update?"), QMessageBox::Yes | QMessageBox::No, false,
                   &m_cancelQuestion) != QMessageBox::Yes)
        return;
    if (m_bEnded || m_bDestroyed)
        return; // the update has ended while the question was open
    CancelUpdate();
    if (starting && closeBox)
        QDialog::reject(); // the button now reads "Close": the dialog ends
}

void CUpdateDlg::CancelUpdate()
{
    m_controller.Cancel(Settings().road); // also closes the link and the file server
    m_timeLabel->Reset();
    ResetUi();
}

void CUpdateDlg::DestroyWindow()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    m_controller.Shutdown(); // the link goes with the engine
    m_timeLabel->Reset();
}
