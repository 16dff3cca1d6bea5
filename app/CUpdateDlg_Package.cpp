// The package as the dialog shows it.
#include "app/CUpdateDlg.h"

#include "controls/CLabeledProgressCtrl.h"
#include "controls/CTransparentStatic.h"
#include "release/UpdatePackage.h"
#include "session/UpdateTexts.h"

void CUpdateDlg::ReadVersionFile()
{
    m_package.ReadVersionFile();
    m_strModel = m_package.Model();
    setWindowTitle(m_package.CaptionText());
    m_lblModel->SetText(m_package.CaptionText());
    m_lblFirmware->SetText(m_package.FirmwareLabelText());
    m_lblRelease->SetText(m_package.ReleaseLabelText());
    Control(IDC_IP_LABEL)->setProperty("text", m_package.IpAddressLabelText());
}

// At opening, with the default image: a missing file is said before the
// dialog shows; each Start checks again with the image the hardware needs.
bool CUpdateDlg::CheckPackage()
{
    if (!m_package.CheckPackage(DefaultAppImage())) {
        MessageBox(QMessageBox::Critical, UpdateTexts::FileNotFound());
        return false;
    }
    m_progressTotal->SetRange(0, m_package.TotalSize());
    m_progressTotal->SetPos(0);
    m_shown.totalSize = m_package.TotalSize();
    return true;
}
