#pragma once
#include <QApplication>

#include <functional>

class CUpdateDlg;

// The application object: the program's identity, and the main dialog run
// modally; when the dialog ends, the program ends.
class CUpdateApp : public QApplication
{
public:
    CUpdateApp(int &argc, char **argv);
    // A look at the dialog before it runs and after it has ended; the
    // program has none (tests drive a build of their own through these).
    using DialogHook = std::function<void(CUpdateDlg &dlg)>;
    int InitInstance(const DialogHook &prepare = {}, const DialogHook &ended = {}); // the program's exit status
};
