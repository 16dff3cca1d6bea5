#include "app/CUpdateApp.h"

#include "app/CUpdateDlg.h"


CUpdateApp::CUpdateApp(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("TavrinUpdate"));
}

int CUpdateApp::InitInstance(const DialogHook &prepare, const DialogHook &ended)
{
    CUpdateDlg dlg;
    if (prepare)
        prepare(dlg);
    dlg.DoModal();
    if (ended)
        ended(dlg);
    dlg.DestroyWindow();
    return 0; // both endings, a successful update and a closed window, are normal
}
