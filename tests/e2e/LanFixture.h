#pragma once
#include "fileserver/CFileServer.h"
#include "controls/CLabeledProgressCtrl.h"
#include "app/CUpdateDlg.h"

#include <QAbstractButton>
#include <QHostAddress>
#include <QLineEdit>
#include <QTcpServer>

#include <memory>

// The dialog set up for the LAN road in tests: message boxes answered and
// recorded with the bars as they stood, the file server on a free port.
namespace LanFixture {

struct Box
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    int filePos = -1, fileUpper = -1, totalPos = -1, totalUpper = -1;
};

inline QString ConnectionMessage(const QString &model)
{
    return QStringLiteral("Can't start update!\r\nMake sure your %1 is connected    ").arg(model);
}

// A port nobody listens on right now (the kernel's pick, released again).
inline int FreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, 0))
        return 0;
    return probe.serverPort();
}

inline void Click(CUpdateDlg &dlg, int id) { static_cast<QAbstractButton *>(dlg.Control(id))->click(); }
inline QString Text(CUpdateDlg &dlg, int id) { return dlg.Control(id)->property("text").toString(); }
inline CLabeledProgressCtrl *Bar(CUpdateDlg &dlg, int id) { return static_cast<CLabeledProgressCtrl *>(dlg.Control(id)); }

// Short waits for the dialog; the monitor keeps its production polls unless given.
inline CUpdateDlg::Timings ShortTimings()
{
    using namespace std::chrono_literals;
    CUpdateDlg::Timings timings;
    timings.engine.rebootWait = 300ms;
    timings.lanResetWait = 300ms;
    return timings;
}

// The dialog over packageFolder with the file server on ftpPort; every box is
// answered Yes (or OK) and recorded in boxes. Dialogs (the incompatibility
// dialog) are recorded as "DIALOG <class>".
inline std::unique_ptr<CUpdateDlg> MakeDialog(const QString &packageFolder, int ftpPort, QList<Box> &boxes,
                                              const CUpdateDlg::Timings &timings = ShortTimings())
{
    TheFileServer().SetPort(ftpPort);
    auto dlg = std::make_unique<CUpdateDlg>();
    CUpdateDlg *raw = dlg.get();
    dlg->SetExeFolder(packageFolder);
    dlg->SetTimings(timings);
    dlg->SetMessageBoxHandler([raw, &boxes](QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons) {
        CLabeledProgressCtrl *file = Bar(*raw, CUpdateDlg::IDC_PROGRESS_FILE);
        CLabeledProgressCtrl *total = Bar(*raw, CUpdateDlg::IDC_PROGRESS_TOTAL);
        boxes.append({icon, text, file->GetPos(), file->GetUpper(), total->GetPos(), total->GetUpper()});
        return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });
    dlg->SetDialogRunner([&boxes](QDialog &d) {
        boxes.append({QMessageBox::NoIcon, QStringLiteral("DIALOG ") + d.metaObject()->className()});
        return 0;
    });
    dlg->OnInitDialog();
    dlg->show();
    return dlg;
}

// The LAN radio, then the instrument's address and command port typed in.
inline void ChooseLan(CUpdateDlg &dlg, const QString &address, int tcpPort)
{
    Click(dlg, CUpdateDlg::IDC_LAN);
    dlg.Control(CUpdateDlg::IDC_IPADDRESS)->setProperty("text", address);
    static_cast<QLineEdit *>(dlg.Control(CUpdateDlg::IDC_PORT))->setText(QString::number(tcpPort));
}

} // namespace LanFixture
