// The LAN road's share of the dialog: the file server (CFileServer) and the
// LAN monitor (LanMonitor, run with StartWorker like the serial push) plug in
// here. Until they are wired, Start on the LAN road reports that the file
// server cannot start, and arming the road only stops the serial worker.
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
