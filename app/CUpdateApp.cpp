#include "CUpdateApp.h"

#include <QDialog>

CUpdateApp::CUpdateApp(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("TavrinUpdate"));
}

int CUpdateApp::InitInstance()
{
    QDialog dlg;
    dlg.setWindowTitle(QStringLiteral("TavrinUpdate"));
    return dlg.exec() == QDialog::Accepted ? 0 : 1;
}
