#pragma once
#include <QApplication>

// The application object: sets the program's identity and runs the main dialog.
class CUpdateApp : public QApplication
{
public:
    CUpdateApp(int &argc, char **argv);
    int InitInstance();
};
