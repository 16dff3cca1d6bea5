// The dialog template: the controls, their geometry in dialog units, the
// tab and stacking order, and the fonts of the labels over the picture.
#include "app/CUpdateDlg.h"

#include "app/CTimeLabel.h"
#include "app/ComPortTip.h"
#include "controls/CGroupFrame.h"
#include "controls/CLabeledProgressCtrl.h"
#include "controls/CTransparentStatic.h"
#include "controls/DialogUnits.h"
#include "controls/RadioGroupKeys.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace {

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
