#include "CUpdateApp.h"

#include "CUpdateDlg.h"

CUpdateApp::CUpdateApp(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("TavrinUpdate"));
}

int CUpdateApp::InitInstance()
{
    CUpdateDlg dlg;
    dlg.DoModal();
    dlg.DestroyWindow();
    return 0; // both endings, a successful update and a closed window, are normal
}
