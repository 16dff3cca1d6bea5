#include "app/CUpdateDlg.h"

#include "app/CAboutDlg.h"
#include "controls/CGroupFrame.h"
#include "app/CIncompatibleDlg.h"
#include "controls/CLabeledProgressCtrl.h"
#include "link/CPort.h"
#include "app/CTimeLabel.h"
#include "controls/CTransparentStatic.h"
#include "app/ComPortTip.h"
#include "controls/DialogUnits.h"
#include "controls/RadioGroupKeys.h"
#include "session/QueuedFace.h"
#include "records/UpdateHistory.h"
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
#include <QRadioButton>

#include <algorithm>
#include <limits>

static void InitTavrinResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

const QString ProgramName = QStringLiteral("TavrinUpdate");
const QString IdleText = QStringLiteral("Select connection and start update");

enum class Kind { Frame, Radio, Combo, IpAddress, Edit, DefaultButton, Button, Picture,
                  Transparent, Static, Progress, TimeLabel };

// The dialog template: identifier, kind, initial text, geometry in dialog
// units. The order is the template's, which is also the tab order.
struct ControlTemplate
{
    int id;
    Kind kind;
    const char *text;
    int x, y, w, h;
    const char *accessibleName;
};

const ControlTemplate Template[] = {
    {1011, Kind::Frame, "                 ", 20, 175, 95, 80, "Serial settings"},
    {1000, Kind::Radio, "Serial", 25, 175, 33, 10, "Serial"},
    {1012, Kind::Frame, "               ", 125, 175, 115, 80, "LAN settings"},
    {1001, Kind::Radio, "LAN", 130, 175, 30, 10, "LAN"},
    {1002, Kind::Combo, "", 25, 200, 80, 80, "Baud Rate"},
    {1003, Kind::Radio, "COM1", 25, 220, 36, 10, "COM1"},
    {1004, Kind::Radio, "COM2", 70, 220, 36, 10, "COM2"},
    {1005, Kind::Radio, "COM3", 25, 240, 36, 10, "COM3"},
    {1006, Kind::Radio, "COM4", 70, 240, 36, 10, "COM4"},
    {1007, Kind::IpAddress, "", 130, 200, 105, 15, "IP Address"},
    {1008, Kind::Edit, "", 130, 235, 105, 15, "Port"},
    {1, Kind::DefaultButton, "Start", 140, 335, 50, 14, "Start"},
    {2, Kind::Button, "Close", 200, 335, 50, 14, "Close"},
    {1034, Kind::Picture, "", 10, 7, 242, 155, "Picture"},
    {1021, Kind::Transparent, "IDC_STATIC_INFO", 26, 138, 219, 15, "Status"},
    {1022, Kind::Transparent, "Static1", 26, 80, 170, 15, "Model"},
    {-1, Kind::Frame, "Connection", 10, 165, 240, 95, "Connection"},
    {1010, Kind::Static, "IP Address", 130, 190, 100, 8, "IP Address label"},
    {1013, Kind::Static, "Port", 130, 225, 14, 8, "Port label"},
    {1009, Kind::Static, "Baud Rate", 25, 190, 75, 8, "Baud Rate label"},
    {1017, Kind::Progress, "", 20, 284, 220, 10, "File"},
    {-2, Kind::Frame, "Progress", 10, 265, 240, 65, "Progress"},
    {1018, Kind::Progress, "", 20, 310, 220, 10, "Entire update"},
    {1019, Kind::Static, "File", 20, 275, 195, 8, "File name"},
    {1020, Kind::Static, "Entire update", 20, 300, 65, 8, "Entire update label"},
    {1024, Kind::TimeLabel, "", 140, 300, 100, 8, "Remaining time"},
    // 13 high, not 15: the release line below starts at 108.
    {1031, Kind::Transparent, "Static2", 26, 95, 170, 13, "Firmware version"},
    {1033, Kind::Transparent, "Static3", 26, 108, 170, 15, "Release"},
};

// A bold Liberation Sans (metric-compatible with Arial) whose character cell
// is the given number of pixels high.
QFont CellFont(int cellHeight)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setBold(true);
    font.setPixelSize(cellHeight);
    const int height = QFontMetrics(font).height();
    if (height > 0)
        font.setPixelSize(std::max(1, qRound(cellHeight * double(cellHeight) / height)));
    return font;
}

} // namespace

CUpdateDlg::CUpdateDlg(QWidget *parent) : QDialog(parent)
{
    InitTavrinResources();
    // Created here: it must live in the GUI thread, before any worker reads it.
    m_lanHost.SetReceiveErrorHandler([](const QString &text) {
        QMessageBox::critical(nullptr, QStringLiteral("TavrinUpdate"), text);
    });
    setWindowTitle(QStringLiteral("Tavrin Update"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/TavrinUpdate.png")));
    setFont(DialogUnits::DialogFont());
    setFixedSize(DialogUnits::ToPixelsX(font(), 259), DialogUnits::ToPixelsY(font(), 354));
    CreateControls();
    ConnectHandlers();

    auto *about = new QAction(QStringLiteral("&About TavrinUpdate..."), this);
    about->setShortcut(QKeySequence(Qt::Key_F1));
    about->setShortcutContext(Qt::WindowShortcut);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    // The engine's calls arrive here, on the GUI thread, and count only while
    // the run that made them has not been stopped since.
    m_queuedFace = std::make_unique<QueuedFace>(*this, [this](quint64 tag) { return tag == m_nWorkerGeneration; });
}

CUpdateDlg::~CUpdateDlg()
{
    DestroyWindow();
}

void CUpdateDlg::SetExeFolder(const QString &folder)
{
    m_package = UpdatePackage(folder);
}

void CUpdateDlg::SetTimings(const Timings &timings)
{
    m_timings = timings;
    if (m_engine) {
        UpdateSession::Settings settings = m_engine->GetSettings();
        settings.timings = {m_timings.rebootWait, m_timings.serialPoll, m_timings.serialQuietAfterCancel,
                            m_timings.lanMonitor};
        m_engine->Configure(std::move(settings));
    }
}

void CUpdateDlg::CreateControls()
{
    const QFont dialogFont = font();
    for (const ControlTemplate &t : Template) {
        const QString text = QString::fromLatin1(t.text);
        QWidget *widget = nullptr;
        switch (t.kind) {
        case Kind::Frame: {
            auto *frame = new CGroupFrame(text, this);
            frame->setFlat(t.id < 0);
            widget = frame;
            break;
        }
        case Kind::Radio: {
            auto *radio = new QRadioButton(text, this);
            // Serial and LAN lie on their frames' borders as the titles.
            radio->setAutoFillBackground(t.id == IDC_SERIAL || t.id == IDC_LAN);
            widget = radio;
            break;
        }
        case Kind::Combo: {
            m_cbBaudRate = new QComboBox(this);
            m_cbBaudRate->setEditable(true);
            m_cbBaudRate->setInsertPolicy(QComboBox::NoInsert);
            widget = m_cbBaudRate;
            break;
        }
        case Kind::IpAddress:
            m_ipAddress = new CIPAddressCtrl(this);
            widget = m_ipAddress;
            break;
        case Kind::Edit:
            widget = new QLineEdit(this);
            break;
        case Kind::DefaultButton:
        case Kind::Button: {
            auto *button = new QPushButton(text, this);
            button->setAutoDefault(false);
            button->setDefault(t.kind == Kind::DefaultButton);
            widget = button;
            break;
        }
        case Kind::Picture:
            m_picBackground = new QLabel(this);
            m_picBackground->setAlignment(Qt::AlignCenter);
            widget = m_picBackground;
            break;
        case Kind::Transparent: {
            auto *label = new CTransparentStatic(this);
            label->setText(text);
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            widget = label;
            if (t.id == IDC_STATIC_INFO)
                m_lblStatus = label;
            else if (t.id == IDC_MODEL)
                m_lblModel = label;
            else if (t.id == IDC_FIRMWARE)
                m_lblFirmware = label;
            else
                m_lblRelease = label;
            break;
        }
        case Kind::Static: {
            auto *label = new QLabel(text, this);
            label->setTextFormat(Qt::PlainText); // the file label shows names that clients send
            widget = label;
            break;
        }
        case Kind::Progress: {
            auto *bar = new CLabeledProgressCtrl(this);
            (t.id == IDC_PROGRESS_FILE ? m_progressFile : m_progressTotal) = bar;
            widget = bar;
            break;
        }
        case Kind::TimeLabel:
            m_timeLabel = new CTimeLabel(this);
            m_timeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            widget = m_timeLabel;
            break;
        }
        widget->setObjectName(t.id > 0 ? QString::number(t.id)
                                       : QStringLiteral("frame%1").arg(QString::fromLatin1(t.text)));
        widget->setAccessibleName(QString::fromLatin1(t.accessibleName));
        widget->setGeometry(DialogUnits::ToPixels(dialogFont, QRect(t.x, t.y, t.w, t.h)));
        if (t.kind == Kind::Combo) // the template's height is that of the dropped-down list
            widget->resize(widget->width(), widget->sizeHint().height());
        if (t.kind == Kind::Radio) // the style's indicator may need more room than the template's
            widget->resize(std::max(widget->width(), widget->sizeHint().width()), widget->height());
        m_controls.insert(t.id, widget);
    }
    // Frames and the picture lie under what they surround, whatever their
    // place in the template (which is the tab order): otherwise a frame made
    // after its controls would take their mouse clicks. Bottom to top: the
    // picture, the outer frames, the Serial and LAN frames, the controls.
    for (int id : {int(IDC_SERIAL_FRAME), int(IDC_LAN_FRAME), -1, -2})
        Control(id)->lower();
    m_picBackground->lower();

    m_connectionGroup = new QButtonGroup(this);
    m_connectionGroup->addButton(static_cast<QRadioButton *>(Control(IDC_SERIAL)), 0);
    m_connectionGroup->addButton(static_cast<QRadioButton *>(Control(IDC_LAN)), 1);
    // All four arrow keys move between Serial and LAN and choose the one they
    // reach, focus first, so that choosing LAN leaves the focus in the address.
    new RadioGroupKeys(m_connectionGroup);
    m_comGroup = new QButtonGroup(this);
    for (int k = 0; k < 4; ++k) {
        auto *radio = static_cast<QRadioButton *>(Control(IDC_COM1 + k));
        m_comGroup->addButton(radio, k);
        // COMn is a device on Linux; say which one the button opens.
        ComPortTip::Attach(radio, k + 1);
    }
}

void CUpdateDlg::CreateFonts()
{
    m_fontModel = CellFont(26);
    m_fontVersion = CellFont(18);
    m_fontInfo = CellFont(18);
    m_lblModel->setFont(m_fontModel);
    m_lblFirmware->setFont(m_fontVersion);
    m_lblRelease->setFont(m_fontVersion);
    m_lblStatus->setFont(m_fontInfo);
    m_lblModel->SetTextColor(QColor(102, 103, 105));
    m_lblFirmware->SetTextColor(QColor(106, 106, 108));
    m_lblRelease->SetTextColor(QColor(106, 106, 108));
}

void CUpdateDlg::ConnectHandlers()
{
    auto button = [this](int id) { return static_cast<QAbstractButton *>(Control(id)); };
    connect(button(IDOK), &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(button(IDCANCEL), &QAbstractButton::clicked, this, [this] { OnCancel(); });
    connect(button(IDC_SERIAL), &QAbstractButton::clicked, this, [this] { OnSerial(); });
    connect(button(IDC_LAN), &QAbstractButton::clicked, this, [this] { OnLan(); });
    for (int id = IDC_COM1; id <= IDC_COM4; ++id)
        connect(button(id), &QAbstractButton::clicked, this, [this] { OnComPort(); });
    connect(m_cbBaudRate, &QComboBox::activated, this, &CUpdateDlg::OnBaudRateSelected);
    connect(m_cbBaudRate->lineEdit(), &QLineEdit::textEdited, this, [this] { OnBaudRateEdited(); });
}

bool CUpdateDlg::OnInitDialog()
{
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

    UpdateSession::Settings settings;
    settings.lanSource = &m_lanSource;
    settings.history = std::make_shared<UpdateHistory>();
    settings.face = QStringLiteral("dialog");
    m_engine = std::make_unique<UpdateSession>(*m_queuedFace, m_package.BaseFolder(), m_strModel, std::move(settings));
    SetTimings(m_timings);
    m_nConnection = 0;
    m_nComPort = 0;
    m_strBaudRate = QStringLiteral("57600");
    m_nTcpPort = 49200;

    EnableSerialControls();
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

bool CUpdateDlg::UpdateData(bool saveAndValidate)
{
    auto *portEdit = static_cast<QLineEdit *>(Control(IDC_PORT));
    if (!saveAndValidate) {
        int index = m_cbBaudRate->findText(m_strBaudRate);
        if (index >= 0)
            m_cbBaudRate->setCurrentIndex(index);
        m_cbBaudRate->setEditText(m_strBaudRate);
        if (QAbstractButton *com = m_comGroup->button(m_nComPort))
            com->setChecked(true);
        portEdit->setText(QString::number(m_nTcpPort));
        if (QAbstractButton *road = m_connectionGroup->button(m_nConnection))
            road->setChecked(true);
        return true;
    }

    m_strBaudRate = m_cbBaudRate->currentText();
    m_nComPort = m_comGroup->checkedId();
    bool ok = false;
    // Digits only: letters, signs or a second number get the range message too.
    const QString portText = portEdit->text().trimmed();
    const bool digits = std::all_of(portText.begin(), portText.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const uint port = digits ? portText.toUInt(&ok) : 0;
    if (!ok || port < 1024 || port > 65535) {
        MessageBox(QMessageBox::Warning, QStringLiteral("Please enter an integer between 1024 and 65535."));
        portEdit->setFocus();
        portEdit->selectAll();
        return false; // the connection choice is not read
    }
    m_nTcpPort = port;
    m_nConnection = m_connectionGroup->checkedId();
    // The address matters on the LAN road only: a field above 255 is refused
    // here rather than cut or wrapped, so Start never connects elsewhere.
    const int badField = m_nConnection == 1 ? m_ipAddress->Fields().FirstInvalid() : -1;
    if (badField >= 0) {
        MessageBox(QMessageBox::Warning,
                   QStringLiteral("Please enter an integer between 0 and 255 in each field of the IP address."));
        m_ipAddress->Field(badField)->setFocus();
        m_ipAddress->Field(badField)->selectAll();
        return false;
    }
    return true;
}

void CUpdateDlg::OnSerial()
{
    EnableSerialControls();
    UpdateData(true);
    if (m_engine->IsBusy()) {
        StopWorker();
        StopFileServer();
    }
    ArmSerialLink();
}

void CUpdateDlg::OnLan()
{
    EnableLanControls();
    UpdateData(true);
    StopWorker();
    ArmLanRoad();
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
    m_strBaudRate = m_cbBaudRate->itemText(index);
    ArmSerialLink();
}

void CUpdateDlg::OnBaudRateEdited()
{
    UpdateData(false); // only a pick from the list changes the baud rate
}

void CUpdateDlg::OnSysCommand(int command)
{
    if ((command & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        RunDialog(about);
    }
}

void CUpdateDlg::LockControls()
{
    SetEnabled({IDC_LAN, IDC_IPADDRESS, IDC_PORT, IDC_PORT_LABEL, IDC_IP_LABEL, IDC_SERIAL,
                IDC_COM1, IDC_COM2, IDC_COM3, IDC_COM4, IDC_BAUDRATE, IDC_BAUD_LABEL, IDOK},
               false);
    static_cast<QPushButton *>(Control(IDCANCEL))->setText(QStringLiteral("Cancel"));
    HoldSleepInhibitor();
}

void CUpdateDlg::ResetUi()
{
    CloseCancelQuestion(); // idle again: there is nothing left to cancel
    EndStarting();
    ReleaseSleepInhibitor();
    Control(IDCANCEL)->setEnabled(false);
    SetFileLabel(QStringLiteral("File"));
    SetTotalLabel(QStringLiteral("Entire update"));
    SetInfoText(IdleText);
    m_progressTotal->SetPos(0);
    m_progressFile->SetPos(0);
    if (m_nConnection == 0) {
        SetEnabled({IDC_LAN, IDC_SERIAL}, true);
        EnableSerialControls();
        ArmSerialLink();
    } else if (m_nConnection == 1) {
        SetEnabled({IDC_LAN, IDC_SERIAL}, true);
        EnableLanControls();
        if (!m_engine->IsBusy())
            RearmLanAfterReset();
    }
    auto *close = static_cast<QPushButton *>(Control(IDCANCEL));
    close->setEnabled(true);
    close->setText(QStringLiteral("Close"));
    Control(IDOK)->setEnabled(true);
}

void CUpdateDlg::SetFileLabel(const QString &text) { Control(IDC_FILE_LABEL)->setProperty("text", text); }
void CUpdateDlg::SetTotalLabel(const QString &text) { Control(IDC_TOTAL_LABEL)->setProperty("text", text); }
void CUpdateDlg::SetInfoText(const QString &text) { m_lblStatus->SetText(text); }

// ---- the engine's events -----------------------------------------------------

void CUpdateDlg::StatusChanged(const UpdateStatus &status)
{
    if (status.kind == UpdateStatus::LoginRefused || status.kind == UpdateStatus::HistoryFailed)
        return; // the dialog's status line has no place for these; the transcript keeps them
    SetInfoText(status.text);
    if (status.kind == UpdateStatus::Rebooting)
        LockControls(); // the instrument has been told to update
}

void CUpdateDlg::Asked(const UpdateQuestion &question, std::shared_ptr<FaceReply> reply)
{
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    switch (question.kind) {
    case UpdateQuestion::Error:
        answer = MessageBox(QMessageBox::Critical, question.text, QMessageBox::Ok, true);
        break;
    case UpdateQuestion::Stall: {
        const quint64 run = m_nWorkerGeneration;
        answer = MessageBox(QMessageBox::Critical, question.text, QMessageBox::Ok, true);
        if (run == m_nWorkerGeneration && !m_bDestroyed) {
            // The attempt is over: the idle display, and the monitor watches on.
            ResetUi();
            SetFileLabel(QStringLiteral("File"));
            SetTotalLabel(QStringLiteral("Entire update"));
            m_strCurrentFile.clear();
        }
        break;
    }
    case UpdateQuestion::Success:
        ReleaseSleepInhibitor(); // the instrument has its files
        answer = MessageBox(QMessageBox::NoIcon, question.text, QMessageBox::Ok, true);
        break;
    case UpdateQuestion::Incompatible: {
        CIncompatibleDlg incompatible(this);
        RunDialog(incompatible, true);
        break;
    }
    case UpdateQuestion::Confirm:
        answer = MessageBox(QMessageBox::Question, question.text, QMessageBox::Yes | QMessageBox::No, true);
        break;
    }
    reply->Give(answer == QMessageBox::Yes ? FaceReply::Yes : answer == QMessageBox::No ? FaceReply::No : FaceReply::Ok);
}

void CUpdateDlg::StartEnded(UpdateResult result)
{
    EndStarting();
    if (result == UpdateResult::Succeeded)
        return;
    if (m_nConnection == 1) {
        // The engine's monitor watches on, following the instrument it talked to.
        m_strFailedLanAddress = m_ipAddress->text();
        ResetUi();
    } else if (result == UpdateResult::HardwareIdFailed) {
        ResetUi();
    } else {
        UnlockAfterFailedStart();
    }
}

void CUpdateDlg::TransferBegun(qint64)
{
    LockControls();
    if (m_nConnection == 1)
        SetFileLabel(m_strCurrentFile); // empty until the instrument asks for a file
}

void CUpdateDlg::FileStarted(const QString &name, qint64)
{
    // The LAN road names the file as the file server was asked for it, the
    // serial road by the file's own name.
    m_strCurrentFile = m_nConnection == 1 ? name.toLower() : name.section(QLatin1Char('/'), -1);
    SetFileLabel(m_strCurrentFile);
}

void CUpdateDlg::ProgressMade(const UpdateProgress &progress)
{
    auto bar = [](qint64 value) { return int(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max())); };
    if (progress.fileSize != m_shown.fileSize)
        m_progressFile->SetRange(0, bar(progress.fileSize));
    m_progressFile->SetPos(bar(progress.fileBytes));
    if (progress.totalSize != m_shown.totalSize)
        m_progressTotal->SetRange(0, bar(progress.totalSize));
    m_progressTotal->SetPos(bar(progress.totalBytes));
    if (progress.timeText != m_shown.timeText)
        m_timeLabel->ShowText(progress.timeText);
    m_shown = progress;
}

void CUpdateDlg::Stalled()
{
    m_timeLabel->ShowText(QString());
    m_shown.timeText.clear();
}

void CUpdateDlg::FreshAttempt()
{
    m_strCurrentFile.clear();
}

void CUpdateDlg::Finished(UpdateResult result, const QString &)
{
    CloseCancelQuestion();
    if (result == UpdateResult::TransferFailed) {
        ResetUi(); // the failure has been shown; the road is armed again
        return;
    }
    if (result != UpdateResult::Succeeded)
        return; // a failed Start has reset the dialog, or left it idle, itself
    m_bEnded = true;
    ReleaseSleepInhibitor();
    QDialog::done(QDialog::Rejected); // the program ends with the dialog
}

void CUpdateDlg::reject()
{
    OnCancel();
}

void CUpdateDlg::closeEvent(QCloseEvent *event)
{
    // The close box asks like Cancel; during Start a Yes also closes.
    m_bClosing = true;
    QDialog::closeEvent(event);
    m_bClosing = false;
}

QMessageBox::StandardButton CUpdateDlg::MessageBox(QMessageBox::Icon icon, const QString &text,
                                                   QMessageBox::StandardButtons buttons,
                                                   bool abortOnStop, QPointer<QDialog> *holder)
{
    if (m_messageBox)
        return m_messageBox(icon, text, buttons);

    QMessageBox box(icon, ProgramName, text, buttons, this);
    box.setTextFormat(Qt::PlainText); // texts may hold what the instrument answered
    if (abortOnStop)
        m_workerBox = &box;
    if (holder)
        *holder = &box;
    const bool waitCursor = QGuiApplication::overrideCursor() != nullptr;
    if (waitCursor)
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    if (waitCursor)
        QGuiApplication::restoreOverrideCursor();
    return QMessageBox::StandardButton(answer);
}

int CUpdateDlg::RunDialog(QDialog &dialog, bool abortOnStop)
{
    if (m_runDialog)
        return m_runDialog(dialog);
    if (abortOnStop)
        m_workerBox = &dialog;
    return dialog.exec();
}
