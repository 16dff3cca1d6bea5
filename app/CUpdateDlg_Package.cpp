// The package and the command dialogue, as the session uses them.
#include "CUpdateDlg.h"

#include "CPort.h"
#include "CTransparentStatic.h"
#include "InstrumentDialogue.h"
#include "UpdatePackage.h"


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

bool CUpdateDlg::CheckPackage(UpdateView &view)
{
    // The bar is set through the view: this may run on the Start helper thread.
    const bool complete = m_package.CheckPackage(nullptr);
    m_nSizeGui = m_package.SizeGui();
    m_nSizeApp = m_package.SizeApp();
    m_nSizeDigiZf = m_package.SizeDigiZf();
    m_nSizeFracN = m_package.SizeFracN();
    m_nSizeNewVers = m_package.SizeNewVers();
    if (!complete) {
        view.ShowError(UpdatePackage::FileNotFoundMessage());
        return false;
    }
    view.SetTotalRange(0, m_package.TotalSize());
    view.SetTotalPos(0);
    return true;
}

QString CUpdateDlg::QueryModel() { return InstrumentDialogue(*m_pPort).QueryModel(); }
int CUpdateDlg::SetEcho(const QString &mode) { return InstrumentDialogue(*m_pPort).SetEcho(mode); }
bool CUpdateDlg::SetEchoOnce() { return InstrumentDialogue(*m_pPort).SetEchoOnce(); }
QString CUpdateDlg::QueryHardwareId() { return InstrumentDialogue(*m_pPort).QueryHardwareId(); }
int CUpdateDlg::SendHostIdentity() { return InstrumentDialogue(*m_pPort).SendHostIdentity(); }
int CUpdateDlg::SendUpdateCommand(const QString &command) { return InstrumentDialogue(*m_pPort).SendUpdateCommand(command.toLatin1()); }
