#include "CUpdateApp.h"

#include "CUpdateDlg.h"

#include <QCommandLineParser>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

// Test hooks for driving the real binary in end-to-end tests. They are off
// unless named on the command line; without them the program takes no
// options and behaves exactly as the user sees it.
struct TestHooks
{
    bool answerBoxes = false;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    bool pressStart = false;
    QString lanAddress; // choose LAN and type this address first
    bool printState = false; // where the controls are, and the settings at the end
};

TestHooks ParseTestHooks(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption answer(QStringLiteral("test-answer"),
                                    QStringLiteral("Test hook: answer every message box (yes or no) and print it."),
                                    QStringLiteral("yes|no"));
    const QCommandLineOption press(QStringLiteral("test-press-start"),
                                   QStringLiteral("Test hook: press Start once the dialog is up."));
    const QCommandLineOption lan(QStringLiteral("test-lan"),
                                 QStringLiteral("Test hook: choose LAN and type the instrument's address (and command port)."),
                                 QStringLiteral("address[:port]"));
    const QCommandLineOption state(QStringLiteral("test-print-state"),
                                   QStringLiteral("Test hook: print the centres of the controls once the dialog is up "
                                                  "and the settings when it ends."));
    parser.addOptions({answer, press, lan, state});
    parser.parse(arguments); // unknown arguments are ignored, as the program takes none
    TestHooks hooks;
    if (parser.isSet(answer)) {
        hooks.answerBoxes = true;
        hooks.answer = parser.value(answer) == QLatin1String("no") ? QMessageBox::No : QMessageBox::Yes;
    }
    hooks.pressStart = parser.isSet(press);
    hooks.lanAddress = parser.value(lan);
    hooks.printState = parser.isSet(state);
    return hooks;
}

QByteArray Printable(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return line.toUtf8();
}

void Print(const QByteArray &line)
{
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}

} // namespace

CUpdateApp::CUpdateApp(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("TavrinUpdate"));
}

int CUpdateApp::InitInstance()
{
    CUpdateDlg dlg;
    const TestHooks hooks = ParseTestHooks(arguments());
    if (hooks.answerBoxes) {
        dlg.SetMessageBoxHandler([answer = hooks.answer](QMessageBox::Icon, const QString &text,
                                                         QMessageBox::StandardButtons buttons) {
            Print("BOX " + Printable(text));
            return buttons.testFlag(answer) ? answer : QMessageBox::Ok;
        });
        dlg.SetDialogRunner([](QDialog &dialog) {
            Print(QByteArray("DIALOG ") + dialog.metaObject()->className());
            return 0;
        });
    }
    if (!hooks.lanAddress.isEmpty()) {
        QTimer::singleShot(0, &dlg, [&dlg, lan = hooks.lanAddress] {
            static_cast<QAbstractButton *>(dlg.Control(CUpdateDlg::IDC_LAN))->click();
            dlg.Control(CUpdateDlg::IDC_IPADDRESS)->setProperty("text", lan.section(QLatin1Char(':'), 0, 0));
            if (lan.contains(QLatin1Char(':')))
                static_cast<QLineEdit *>(dlg.Control(CUpdateDlg::IDC_PORT))->setText(lan.section(QLatin1Char(':'), 1));
        });
    }
    if (hooks.pressStart) {
        QTimer::singleShot(0, &dlg, [&dlg] {
            static_cast<QPushButton *>(dlg.Control(CUpdateDlg::IDOK))->click();
        });
    }
    if (hooks.printState) {
        QTimer::singleShot(0, &dlg, [&dlg] {
            for (int id : {CUpdateDlg::IDC_SERIAL, CUpdateDlg::IDC_LAN, CUpdateDlg::IDC_BAUDRATE, CUpdateDlg::IDC_COM1,
                           CUpdateDlg::IDC_COM2, CUpdateDlg::IDC_COM3, CUpdateDlg::IDC_COM4, CUpdateDlg::IDC_IPADDRESS,
                           CUpdateDlg::IDC_PORT, CUpdateDlg::IDOK, CUpdateDlg::IDCANCEL}) {
                const QWidget *control = dlg.Control(id);
                const QPoint centre = control->mapTo(&dlg, control->rect().center());
                Print(QStringLiteral("CONTROL %1 %2 %3").arg(id).arg(centre.x()).arg(centre.y()).toUtf8());
            }
        });
    }
    dlg.DoModal();
    if (hooks.printState)
        Print(QStringLiteral("SETTINGS connection=%1 com=%2 baud=%3 port=%4")
                  .arg(dlg.Connection())
                  .arg(dlg.ComPort())
                  .arg(dlg.BaudRate())
                  .arg(dlg.TcpPort())
                  .toUtf8());
    dlg.DestroyWindow();
    return 0; // both endings, a successful update and a closed window, are normal
}
