#include "app/CIncompatibleDlg.h"

#include "controls/CLinkLabel.h"
#include "controls/DialogUnits.h"
#include "app/MakerInfo.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr int kIconSize = 32; // the desktop's standard icon size in dialogs

QLabel *MakeStatic(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setGeometry(geometry);
    return label;
}

} // namespace

CIncompatibleDlg::CIncompatibleDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("TavrinUpdate"));
    setFont(DialogUnits::DialogFont());
    setFixedSize(DialogUnits::ToPixelsX(font(), 219), DialogUnits::ToPixelsY(font(), 81));
    CreateControls();
    if (!OnInitDialog()) {
        // No control takes the focus when the dialog opens; Enter still
        // presses the default button.
        setFocus();
    }
}

QRect CIncompatibleDlg::Dlu(int x, int y, int w, int h) const
{
    return DialogUnits::ToPixels(font(), QRect(x, y, w, h));
}

void CIncompatibleDlg::CreateControls()
{
    m_btnOk = new QPushButton(QStringLiteral("OK"), this);
    m_btnOk->setObjectName(QStringLiteral("btnOk"));
    m_btnOk->setDefault(true);
    m_btnOk->setGeometry(Dlu(85, 60, 50, 14));
    connect(m_btnOk, &QPushButton::clicked, this, &QDialog::accept);

    m_lblMessage = MakeStatic(this, "lblMessage", Dlu(35, 5, 172, 20));

    m_lnkWeb = new CLinkLabel(this);
    m_lnkWeb->setObjectName(QStringLiteral("lnkWeb"));
    m_lnkWeb->setGeometry(Dlu(55, 40, 60, 8));

    m_picIcon = new QLabel(this);
    m_picIcon->setObjectName(QStringLiteral("picIcon"));
    m_picIcon->setGeometry(Dlu(7, 12, 21, 20));
    m_picIcon->hide(); // shown once it holds the icon

    m_lblDownload = MakeStatic(this, "lblDownload", Dlu(35, 30, 175, 8));
    m_lblFrom = MakeStatic(this, "lblFrom", Dlu(35, 40, 15, 8));
}

bool CIncompatibleDlg::OnInitDialog()
{
    m_lblMessage->setText(QStringLiteral(
        "The instrument software you have tried to install is not compatible with your hardware."));
    m_lblDownload->setText(QStringLiteral("Please download the appropriate instrument software"));
    // The control is one word wide: "from" shows, left of the link.
    m_lblFrom->setText(QStringLiteral("from internet"));

    // The application icon, at its standard size, like an icon control.
    const QIcon icon(QStringLiteral(":/icons/TavrinUpdate.png"));
    m_picIcon->setPixmap(icon.pixmap(kIconSize, kIconSize));
    m_picIcon->resize(kIconSize, kIconSize);
    m_picIcon->show();

    m_lnkWeb->setText(MakerInfo::WebText());
    m_lnkWeb->SetTarget(MakerInfo::WebTarget());
    m_lnkWeb->SetUnderlined(true);
    return false;
}
