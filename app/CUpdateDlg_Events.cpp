// The engine's events as the dialog shows them: texts, bars and boxes.
#include "app/CUpdateDlg.h"

#include "app/CIncompatibleDlg.h"
#include "app/CTimeLabel.h"
#include "controls/CLabeledProgressCtrl.h"

#include <algorithm>
#include <limits>

void CUpdateDlg::StatusChanged(const UpdateStatus &status)
{
    if (status.kind == UpdateStatus::LoginRefused || status.kind == UpdateStatus::HistoryFailed)
        return; // the dialog's status line has no place for these; the transcript keeps them
    SetInfoText(status.text);
    if (status.kind == UpdateStatus::Rebooting)
        LockControls(); // the instrument has been told to update
}

void CUpdateDlg::Asked(const UpdateQuestion &question, std::shared_ptr<FaceReply> reply)
{
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    switch (question.kind) {
    case UpdateQuestion::Error:
        answer = MessageBox(QMessageBox::Critical, question.text, QMessageBox::Ok, true);
        break;
    case UpdateQuestion::Stall: {
        const quint64 run = m_controller.Generation();
        answer = MessageBox(QMessageBox::Critical, question.text, QMessageBox::Ok, true);
        if (run == m_controller.Generation() && !m_bDestroyed) {
            // The attempt is over: the idle display, and the monitor watches on.
            ResetUi();
            SetFileLabel(QStringLiteral("File"));
            SetTotalLabel(QStringLiteral("Entire update"));
            m_strCurrentFile.clear();
        }
        break;
    }
    case UpdateQuestion::Success:
        m_controller.ReleaseSleepInhibitor(); // the instrument has its files
        answer = MessageBox(QMessageBox::NoIcon, question.text, QMessageBox::Ok, true);
        break;
    case UpdateQuestion::Incompatible: {
        CIncompatibleDlg incompatible(this);
        RunDialog(incompatible, true);
        break;
    }
    case UpdateQuestion::Confirm:
        answer = MessageBox(QMessageBox::Question, question.text, QMessageBox::Yes | QMessageBox::No, true);
        break;
    }
    reply->Give(answer == QMessageBox::Yes ? FaceReply::Yes : answer == QMessageBox::No ? FaceReply::No : FaceReply::Ok);
}

void CUpdateDlg::StartEnded(UpdateResult result)
{
    m_controller.EndStarting();
    if (result == UpdateResult::Succeeded)
        return;
    if (m_nConnection == 1) {
        // The engine's monitor watches on, following the instrument it talked to.
        m_controller.FollowFailedLanStart(m_ipAddress->text());
        ResetUi();
    } else if (result == UpdateResult::HardwareIdFailed) {
        ResetUi();
    } else {
        UnlockAfterFailedStart();
    }
}

void CUpdateDlg::TransferBegun(qint64)
{
    LockControls();
    if (m_nConnection == 1)
        SetFileLabel(m_strCurrentFile); // empty until the instrument asks for a file
}

void CUpdateDlg::FileStarted(const QString &name, qint64)
{
    // The LAN road names the file as the file server was asked for it, the
    // serial road by the file's own name.
    m_strCurrentFile = m_nConnection == 1 ? name.toLower() : name.section(QLatin1Char('/'), -1);
    SetFileLabel(m_strCurrentFile);
}

void CUpdateDlg::ProgressMade(const UpdateProgress &progress)
{
    auto bar = [](qint64 value) { return int(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max())); };
    if (progress.fileSize != m_shown.fileSize)
        m_progressFile->SetRange(0, bar(progress.fileSize));
    m_progressFile->SetPos(bar(progress.fileBytes));
    if (progress.totalSize != m_shown.totalSize)
        m_progressTotal->SetRange(0, bar(progress.totalSize));
    m_progressTotal->SetPos(bar(progress.totalBytes));
    if (progress.timeText != m_shown.timeText)
        m_timeLabel->ShowText(progress.timeText);
    m_shown = progress;
}

void CUpdateDlg::Stalled()
{
    m_timeLabel->ShowText(QString());
    m_shown.timeText.clear();
}

void CUpdateDlg::FreshAttempt()
{
    m_strCurrentFile.clear();
}

void CUpdateDlg::Finished(UpdateResult result, const QString &)
{
    CloseCancelQuestion();
    if (result == UpdateResult::TransferFailed) {
        ResetUi(); // the failure has been shown; the road is armed again
        return;
    }
    if (result != UpdateResult::Succeeded)
        return; // a failed Start has reset the dialog, or left it idle, itself
    m_bEnded = true;
    m_controller.ReleaseSleepInhibitor();
    QDialog::done(QDialog::Rejected); // the program ends with the dialog
}
