#pragma once
#include <QApplication>

// The application object: the program's identity, and the main dialog run
// modally; when the dialog ends, the program ends.
class CUpdateApp : public QApplication
{
public:
    CUpdateApp(int &argc, char **argv);
    int InitInstance(); // the program's exit status
};
