// The dialog program as end-to-end tests and benchmarks drive it: the same
// application and dialog, plus switches that answer its boxes, choose LAN
// with an address, press Start and print where the controls are. Built with
// the tests only; the installed program takes no options.
#include "app/CUpdateApp.h"
#include "app/CUpdateDlg.h"

#include <QCommandLineParser>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

// What the command line asked for. The defaults leave the dialog as it is for a user.
struct Switches
{
    bool answerBoxes = false;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    bool pressStart = false;
    QString lanAddress; // choose LAN and type this address first
    bool printState = false; // where the controls are, and the settings at the end
};

// Turns the arguments into Switches. An option that is absent keeps its default, and a missing
// address stays empty, which Prepare() takes as leaving the connection alone.
Switches Parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption answer(QStringLiteral("test-answer"),
                                    QStringLiteral("Answer every message box (yes or no) and print it."),
                                    QStringLiteral("yes|no"));
    const QCommandLineOption press(QStringLiteral("test-press-start"), QStringLiteral("Press Start once the dialog is up."));
    const QCommandLineOption lan(QStringLiteral("test-lan"),
                                 QStringLiteral("Choose LAN and type the instrument's address (and command port)."),
                                 QStringLiteral("address[:port]"));
    const QCommandLineOption state(QStringLiteral("test-print-state"),
                                   QStringLiteral("Print the centres of the controls once the dialog is up and the "
                                                  "settings when it ends."));
    parser.addOptions({answer, press, lan, state});
    // Unlike process(), parse() does not end the program on an option it does not know.
    parser.parse(arguments);
    Switches switches;
    if (parser.isSet(answer)) {
        switches.answerBoxes = true;
        // Only the exact word no chooses No; any other value answers Yes.
        switches.answer = parser.value(answer) == QLatin1String("no") ? QMessageBox::No : QMessageBox::Yes;
    }
    switches.pressStart = parser.isSet(press);
    switches.lanAddress = parser.value(lan);
    switches.printState = parser.isSet(state);
    return switches;
}

// Writes line breaks as the visible characters \r and \n, so that a box text of several lines
// stays one line of output.
QByteArray Printable(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return line.toUtf8();
}

void Print(const QByteArray &line)
{
    std::fprintf(stdout, "%s\n", line.constData());
    // Output to a pipe is held in a buffer; without the flush a test reading it would not see the
    // line while the dialog is still running.
    std::fflush(stdout);
}

// Sets the dialog up before it runs. The handlers take effect at once, while the clicks and the
// printout are queued with zero timers and happen when the event loop runs. The dialog is the
// timers' context, so they are dropped if it is destroyed first.
void Prepare(CUpdateDlg &dlg, const Switches &switches)
{
    if (switches.answerBoxes) {
        dlg.SetMessageBoxHandler([answer = switches.answer](QMessageBox::Icon, const QString &text,
                                                            QMessageBox::StandardButtons buttons) {
            Print("BOX " + Printable(text));
            // A box without the chosen button, such as one with OK alone, is answered with OK.
            return buttons.testFlag(answer) ? answer : QMessageBox::Ok;
        });
        // Other dialogs are named but not shown; 0 is the value of QDialog::Rejected, as if the
        // user had cancelled.
        dlg.SetDialogRunner([](QDialog &dialog) {
            Print(QByteArray("DIALOG ") + dialog.metaObject()->className());
            return 0;
        });
    }
    if (!switches.lanAddress.isEmpty()) {
        // Queued ahead of the Start press below, so the address is in place when Start is clicked.
        QTimer::singleShot(0, &dlg, [&dlg, lan = switches.lanAddress] {
            static_cast<QAbstractButton *>(dlg.Control(CUpdateDlg::IDC_LAN))->click();
            // For "host:5000" the text before the colon goes here and 5000 into the port field.
            // Without a colon the whole text is the address and the port keeps its value.
            dlg.Control(CUpdateDlg::IDC_IPADDRESS)->setProperty("text", lan.section(QLatin1Char(':'), 0, 0));
            if (lan.contains(QLatin1Char(':')))
                static_cast<QLineEdit *>(dlg.Control(CUpdateDlg::IDC_PORT))->setText(lan.section(QLatin1Char(':'), 1));
        });
    }
    if (switches.pressStart) {
        QTimer::singleShot(0, &dlg, [&dlg] { static_cast<QPushButton *>(dlg.Control(CUpdateDlg::IDOK))->click(); });
    }
    if (switches.printState) {
        QTimer::singleShot(0, &dlg, [&dlg] {
            for (int id : {CUpdateDlg::IDC_SERIAL, CUpdateDlg::IDC_LAN, CUpdateDlg::IDC_BAUDRATE, CUpdateDlg::IDC_COM1,
                           CUpdateDlg::IDC_COM2, CUpdateDlg::IDC_COM3, CUpdateDlg::IDC_COM4, CUpdateDlg::IDC_IPADDRESS,
                           CUpdateDlg::IDC_PORT, CUpdateDlg::IDOK, CUpdateDlg::IDCANCEL}) {
                const QWidget *control = dlg.Control(id);
                // The centre is given in the dialog's coordinates, not the screen's.
                const QPoint centre = control->mapTo(&dlg, control->rect().center());
                Print(QStringLiteral("CONTROL %1 %2 %3").arg(id).arg(centre.x()).arg(centre.y()).toUtf8());
            }
        });
    }
}

} // namespace

int main(int argc, char **argv)
{
    CUpdateApp app(argc, argv);
    const Switches switches = Parse(app.arguments());
    // The first callback prepares the dialog, the second prints its settings at the end. Both hold
    // switches by reference, which works because it lives in main() until InitInstance() has
    // returned.
    return app.InitInstance([&switches](CUpdateDlg &dlg) { Prepare(dlg, switches); },
                            [&switches](CUpdateDlg &dlg) {
                                if (!switches.printState)
                                    return;
                                Print(QStringLiteral("SETTINGS connection=%1 com=%2 baud=%3 port=%4")
                                          .arg(dlg.Connection())
                                          .arg(dlg.ComPort())
                                          .arg(dlg.BaudRate())
                                          .arg(dlg.TcpPort())
                                          .toUtf8());
                            });
}
