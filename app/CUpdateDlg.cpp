/*
 * Runs the main window: it gathers the connection choice and hands it to m_controller, which arms
 * the serial or LAN road. Input goes from the widgets through UpdateData(true) into the bound
 * members, and Settings() turns those into what the serial link is armed with; UpdateData(false)
 * writes them back to the widgets. The constructor only builds and wires the window, so
 * OnInitDialog must follow to create the engine and arm the first road. LockControls and ResetUi
 * switch between the busy and the idle display. A box that a run waits for is remembered in
 * m_workerBox, so that stopping the run can close it.
 */
#include "app/CUpdateDlg.h"

#include "app/CAboutDlg.h"
#include "app/CTimeLabel.h"
#include "controls/CLabeledProgressCtrl.h"
#include "controls/CTransparentStatic.h"
#include "controls/DialogUnits.h"
#include "release/UpdatePackage.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Q_INIT_RESOURCE must not be used inside a namespace, so this function stays at file level and
// outside the anonymous namespace below.
static void InitTavrinResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

const QString ProgramName = QStringLiteral("TavrinUpdate");
const QString IdleText = QStringLiteral("Select connection and start update");

} // namespace

CUpdateDlg::CUpdateDlg(QWidget *parent) : QDialog(parent)
{
    InitTavrinResources();
    // Set here: it must live in the GUI thread, before any worker reads it.
    m_controller.SetReceiveErrorHandler([](const QString &text) {
        QMessageBox::critical(nullptr, QStringLiteral("TavrinUpdate"), text);
    });
    setWindowTitle(QStringLiteral("Tavrin Update"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/TavrinUpdate.png")));
    setFont(DialogUnits::DialogFont());
    setFixedSize(DialogUnits::ToPixelsX(font(), 259), DialogUnits::ToPixelsY(font(), 354));
    // The handlers look the controls up by id, so the controls must exist before ConnectHandlers
    // runs.
    CreateControls();
    ConnectHandlers();
    ConnectController();

    auto *about = new QAction(QStringLiteral("&About TavrinUpdate..."), this);
    about->setShortcut(QKeySequence(Qt::Key_F1));
    about->setShortcutContext(Qt::WindowShortcut);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

// The controller holds a reference to this dialog, so everything is stopped here, while the
// members still exist. After InitInstance this is a second call, which DestroyWindow has to
// tolerate.
CUpdateDlg::~CUpdateDlg()
{
    DestroyWindow();
}

// Works only before OnInitDialog, which reads the package's folders once and passes the base
// folder to the engine; a later change would not reach it.
void CUpdateDlg::SetExeFolder(const QString &folder)
{
    m_package = UpdatePackage(folder);
}

void CUpdateDlg::ConnectHandlers()
{
    auto button = [this](int id) { return static_cast<QAbstractButton *>(Control(id)); };
    connect(button(IDOK), &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(button(IDCANCEL), &QAbstractButton::clicked, this, [this] { OnCancel(); });
    connect(button(IDC_SERIAL), &QAbstractButton::clicked, this, [this] { OnSerial(); });
    connect(button(IDC_LAN), &QAbstractButton::clicked, this, [this] { OnLan(); });
    // Relies on the four COM ids being consecutive, 1003 to 1006.
    for (int id = IDC_COM1; id <= IDC_COM4; ++id)
        connect(button(id), &QAbstractButton::clicked, this, [this] { OnComPort(); });
    connect(m_cbBaudRate, &QComboBox::activated, this, &CUpdateDlg::OnBaudRateSelected);
    // textEdited fires for typing but not for setEditText, so the write-back in OnBaudRateEdited
    // does not call itself again.
    connect(m_cbBaudRate->lineEdit(), &QLineEdit::textEdited, this, [this] { OnBaudRateEdited(); });
}

void CUpdateDlg::ConnectController()
{
    // The wait cursor while a Start talks to the instrument, and while the
    // file server pauses before it restarts.
    const auto waitCursor = [](bool waiting) {
        // Qt stacks override cursors, so each true must be matched by one false, or the wait
        // cursor stays.
        if (waiting)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    };
    connect(&m_controller, &UpdateController::StartingChanged, this, waitCursor);
    connect(&m_controller, &UpdateController::LanPauseChanged, this, waitCursor);
    // Rejecting the box ends its nested event loop, which lets the handler that opened it return.
    // The QPointer is null again once the box is destroyed.
    connect(&m_controller, &UpdateController::RunStopped, this, [this] {
        if (m_workerBox)
            m_workerBox->reject();
    });
}

bool CUpdateDlg::OnInitDialog()
{
    // DoModal calls this as well, so a caller may initialise earlier; the second call changes
    // nothing and returns false.
    if (m_bInitialised)
        return false;
    m_bInitialised = true;

    CreateFonts();
    ReadVersionFile();
    SetInfoText(IdleText);
    m_strUpdateDir = m_package.UpdateDir();
    SetFileLabel(QStringLiteral("File"));
    SetTotalLabel(QStringLiteral("Entire update"));
    m_progressFile->SetPos(0);
    CheckPackage();
    m_timeLabel->SetPrefix(QStringLiteral("Remaining time: "));

    m_cbBaudRate->clear();
    for (const char *rate : {"57600", "38400", "19200", "9600", "4800", "2400"})
        m_cbBaudRate->addItem(QString::fromLatin1(rate));
    m_ipAddress->clear();

    // The engine receives the folder and the model name as they stand now, so both must be settled
    // by this point.
    m_controller.CreateEngine(m_package.BaseFolder(), m_strModel);
    m_nConnection = 0;
    m_nComPort = 0;
    m_strBaudRate = QStringLiteral("57600");
    m_nTcpPort = 49200;

    EnableSerialControls();
    // Arms from the bound members just set, not from the widgets: port index 0 becomes COM port 1,
    // at 57600 baud.
    ArmSerialLink();
    UpdateData(false);

    m_picBackground->setPixmap(QPixmap(QStringLiteral(":/images/background.png")));
    Control(IDC_SERIAL)->setFocus();
    return true;
}

int CUpdateDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

// Each id must be in the control table, since Control() returns null for an unknown one and the
// result is used unchecked.
void CUpdateDlg::SetEnabled(std::initializer_list<int> ids, bool enabled)
{
    for (int id : ids)
        Control(id)->setEnabled(enabled);
}

void CUpdateDlg::EnableSerialControls()
{
    SetEnabled({IDC_IPADDRESS, IDC_PORT, IDC_PORT_LABEL, IDC_IP_LABEL}, false);
    SetEnabled({IDC_COM1, IDC_COM2, IDC_COM3, IDC_COM4, IDC_BAUDRATE, IDC_BAUD_LABEL}, true);
}

void CUpdateDlg::EnableLanControls()
{
    SetEnabled({IDC_IPADDRESS, IDC_PORT, IDC_PORT_LABEL, IDC_IP_LABEL}, true);
    SetEnabled({IDC_COM1, IDC_COM2, IDC_COM3, IDC_COM4, IDC_BAUDRATE, IDC_BAUD_LABEL}, false);
}

// With false, copies the bound members to the widgets. With true, reads the widgets back and
// returns false after showing a box if an entry is refused. A refusal is not a rollback: baud rate
// and COM port are stored in either case, and a refused address still leaves the new TCP port and
// connection stored.
bool CUpdateDlg::UpdateData(bool saveAndValidate)
{
    auto *portEdit = static_cast<QLineEdit *>(Control(IDC_PORT));
    if (!saveAndValidate) {
        int index = m_cbBaudRate->findText(m_strBaudRate);
        if (index >= 0)
            m_cbBaudRate->setCurrentIndex(index);
        // Set last and without condition, so that a rate missing from the list still shows as
        // text.
        m_cbBaudRate->setEditText(m_strBaudRate);
        // An index with no button, such as the initial -1, leaves the selection as it is.
        if (QAbstractButton *com = m_comGroup->button(m_nComPort))
            com->setChecked(true);
        portEdit->setText(QString::number(m_nTcpPort));
        if (QAbstractButton *road = m_connectionGroup->button(m_nConnection))
            road->setChecked(true);
        return true;
    }

    const ConnectionSettings entered = Entered();
    const std::optional<ConnectionSettings::Problem> problem = entered.Validate();
    m_strBaudRate = m_cbBaudRate->currentText();
    m_nComPort = m_comGroup->checkedId();
    if (problem && problem->entry == ConnectionSettings::Problem::Entry::TcpPort) {
        MessageBox(QMessageBox::Warning, problem->text);
        portEdit->setFocus();
        portEdit->selectAll();
        return false; // the connection choice is not read
    }
    m_nTcpPort = unsigned(entered.tcpPort);
    m_nConnection = m_connectionGroup->checkedId();
    if (problem) {
        MessageBox(QMessageBox::Warning, problem->text);
        m_ipAddress->Field(problem->addressField)->setFocus();
        m_ipAddress->Field(problem->addressField)->selectAll();
        return false;
    }
    return true;
}

ConnectionSettings CUpdateDlg::Entered() const
{
    ConnectionSettings entered;
    entered.road = m_connectionGroup->checkedId() == 1 ? UpdateRoad::Lan : UpdateRoad::Serial;
    entered.comPort = m_comGroup->checkedId() + 1;
    entered.baudRate = ConnectionSettings::ParseBaudRate(m_cbBaudRate->currentText());
    entered.address = m_ipAddress->Fields();
    entered.tcpPort = ConnectionSettings::ParseTcpPort(static_cast<QLineEdit *>(Control(IDC_PORT))->text());
    return entered;
}

// Unlike Entered(), this takes the values last stored by the data exchange; only the address is
// read live, as it has no bound member.
ConnectionSettings CUpdateDlg::Settings() const
{
    ConnectionSettings settings;
    settings.road = m_nConnection == 1 ? UpdateRoad::Lan : UpdateRoad::Serial;
    settings.comPort = m_nComPort + 1;
    settings.baudRate = ConnectionSettings::ParseBaudRate(m_strBaudRate);
    settings.address = m_ipAddress->Fields();
    settings.tcpPort = int(m_nTcpPort);
    return settings;
}

void CUpdateDlg::OnSerial()
{
    EnableSerialControls();
    UpdateData(true);
    ArmSerialLink(); // a LAN monitor at work stops, and the file server with it
}

void CUpdateDlg::OnLan()
{
    // The LAN fields are enabled before the data exchange, because it may move the focus to a
    // refused one and a disabled widget cannot take it.
    EnableLanControls();
    UpdateData(true);
    m_controller.ArmLan();
    // The operator types the address next (a field that the data exchange
    // has just refused keeps the focus).
    if (!m_ipAddress->isAncestorOf(QApplication::focusWidget()))
        m_ipAddress->setFocus(Qt::OtherFocusReason);
}

void CUpdateDlg::OnComPort()
{
    UpdateData(true);
    ArmSerialLink();
}

void CUpdateDlg::OnBaudRateSelected(int index)
{
    UpdateData(true);
    // The picked item decides the rate, whatever the exchange read from the edit text: index 1
    // gives "38400".
    m_strBaudRate = m_cbBaudRate->itemText(index);
    ArmSerialLink();
}

void CUpdateDlg::OnBaudRateEdited()
{
    UpdateData(false); // only a pick from the list changes the baud rate
}

void CUpdateDlg::OnSysCommand(int command)
{
    // The low four bits of a system command are ignored: 0x0012 masks to 0x0010 and still opens
    // the About box.
    if ((command & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        RunDialog(about);
    }
}

// Both the Rebooting status and the start of the transfer call this, so it must bear being
// repeated within one update. IDCANCEL is left out of the list so that the update can still be
// cancelled.
void CUpdateDlg::LockControls()
{
    SetEnabled({IDC_LAN, IDC_IPADDRESS, IDC_PORT, IDC_PORT_LABEL, IDC_IP_LABEL, IDC_SERIAL,
                IDC_COM1, IDC_COM2, IDC_COM3, IDC_COM4, IDC_BAUDRATE, IDC_BAUD_LABEL, IDOK},
               false);
    static_cast<QPushButton *>(Control(IDCANCEL))->setText(QStringLiteral("Cancel"));
    m_controller.HoldSleepInhibitor();
}

void CUpdateDlg::ResetUi()
{
    CloseCancelQuestion(); // idle again: there is nothing left to cancel
    m_controller.EndStarting();
    m_controller.ReleaseSleepInhibitor();
    // The button stays disabled until the road is armed again, and comes back below as "Close".
    Control(IDCANCEL)->setEnabled(false);
    SetFileLabel(QStringLiteral("File"));
    SetTotalLabel(QStringLiteral("Entire update"));
    SetInfoText(IdleText);
    m_progressTotal->SetPos(0);
    m_progressFile->SetPos(0);
    // The bound connection decides which road is armed again. The two road buttons are enabled
    // separately, because LockControls disabled them and the Enable functions cover only the
    // fields of each road.
    if (m_nConnection == 0) {
        SetEnabled({IDC_LAN, IDC_SERIAL}, true);
        EnableSerialControls();
        ArmSerialLink();
    } else if (m_nConnection == 1) {
        SetEnabled({IDC_LAN, IDC_SERIAL}, true);
        EnableLanControls();
        m_controller.RearmLan(m_ipAddress->text());
    }
    auto *close = static_cast<QPushButton *>(Control(IDCANCEL));
    close->setEnabled(true);
    close->setText(QStringLiteral("Close"));
    Control(IDOK)->setEnabled(true);
}

// Setting the text as a property spares a cast to the label's class, but the control must declare
// a "text" property, or nothing visible changes.
void CUpdateDlg::SetFileLabel(const QString &text) { Control(IDC_FILE_LABEL)->setProperty("text", text); }
void CUpdateDlg::SetTotalLabel(const QString &text) { Control(IDC_TOTAL_LABEL)->setProperty("text", text); }
void CUpdateDlg::SetInfoText(const QString &text) { m_lblStatus->SetText(text); }

void CUpdateDlg::ArmSerialLink()
{
    m_controller.ArmSerial(Settings());
}

void CUpdateDlg::reject()
{
    OnCancel();
}

void CUpdateDlg::closeEvent(QCloseEvent *event)
{
    // The close box asks like Cancel; during Start a Yes also closes.
    m_bClosing = true;
    // The base class calls reject() from here, and so OnCancel, before it returns. The flag
    // therefore covers any box opened on the way, and is cleared afterwards so that a later Esc or
    // Cancel does not count as closing.
    QDialog::closeEvent(event);
    m_bClosing = false;
}

QMessageBox::StandardButton CUpdateDlg::MessageBox(QMessageBox::Icon icon, const QString &text,
                                                   QMessageBox::StandardButtons buttons,
                                                   bool abortOnStop, QPointer<QDialog> *holder)
{
    // An installed handler answers without a real box, so neither m_workerBox nor the holder is
    // set.
    if (m_messageBox)
        return m_messageBox(icon, text, buttons);

    QMessageBox box(icon, ProgramName, text, buttons, this);
    box.setTextFormat(Qt::PlainText); // texts may hold what the instrument answered
    if (abortOnStop)
        m_workerBox = &box;
    if (holder)
        *holder = &box;
    // Remembered before the box opens, because the cursor may change while its event loop runs;
    // the push and the restore must stay paired.
    const bool waitCursor = QGuiApplication::overrideCursor() != nullptr;
    if (waitCursor)
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    if (waitCursor)
        QGuiApplication::restoreOverrideCursor();
    return QMessageBox::StandardButton(answer);
}

// The dialog stays the caller's; m_workerBox only watches it. Without abortOnStop, as for the
// About box, stopping a run leaves it open.
int CUpdateDlg::RunDialog(QDialog &dialog, bool abortOnStop)
{
    if (m_runDialog)
        return m_runDialog(dialog);
    if (abortOnStop)
        m_workerBox = &dialog;
    return dialog.exec();
}
