// The LAN road's share of the dialog. The file server and the LAN monitor
// plug in here; until they are part of the build the LAN road reports that
// its file server cannot start, and arming it only stops the serial worker.
#include "CUpdateDlg.h"

#include <QMessageBox>

// Start on the LAN road (after the data exchange has been read).
void CUpdateDlg::StartLan()
{
    MessageBox(QMessageBox::Critical, QStringLiteral("Can't start FTP Server"));
}

// The LAN radio: the serial worker has been stopped; start the monitor and the file server.
void CUpdateDlg::ArmLanRoad()
{
}

// ResetUi in LAN mode with no worker running: monitor, the pause, the file server.
void CUpdateDlg::RearmLanAfterReset()
{
}

void CUpdateDlg::StopFileServer()
{
}

// Cancel: clear the server's two counters, then stop it.
void CUpdateDlg::CancelFileServer()
{
}
