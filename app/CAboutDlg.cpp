/*
 * Builds the fixed-size About box in code, in two passes that the constructor runs in order. The
 * first creates and places the controls; the second fills in the version, the maker's notice, the
 * logo and the web link. The second pass dereferences the pointers that the first one sets, so the
 * two cannot be swapped.
 */
#include "app/CAboutDlg.h"

#include "controls/CLinkLabel.h"
#include "controls/DialogUnits.h"
#include "app/MakerInfo.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent), m_strVersion(QStringLiteral("1b50"))
{
    setWindowTitle(QStringLiteral("About Tavrin Update"));
    // The font comes first because all dialog units below are converted with font(); set later, it
    // would leave the window and its controls at the old scale.
    setFont(DialogUnits::DialogFont());
    setFixedSize(DialogUnits::ToPixelsX(font(), 211), DialogUnits::ToPixelsY(font(), 95));
    CreateControls();
    OnInitDialog();
}

// Converts dialog units to pixels with the dialog's current font.
QRect CAboutDlg::Dlu(int x, int y, int w, int h) const
{
    return DialogUnits::ToPixels(font(), QRect(x, y, w, h));
}

void CAboutDlg::CreateControls()
{
    // Template order, which is also the tab order.
    m_picLogo = new QLabel(this);
    m_picLogo->setObjectName(QStringLiteral("picLogo"));
    m_picLogo->setGeometry(Dlu(7, 7, 133, 23));

    m_lblInfo = new QLabel(this);
    m_lblInfo->setObjectName(QStringLiteral("lblInfo"));
    m_lblInfo->setTextFormat(Qt::PlainText); // an ampersand is shown as it is
    m_lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_lblInfo->setWordWrap(true);
    m_lblInfo->setGeometry(Dlu(7, 40, 155, 30));

    m_btnOk = new QPushButton(QStringLiteral("OK"), this);
    m_btnOk->setObjectName(QStringLiteral("btnOk"));
    m_btnOk->setDefault(true);
    m_btnOk->setGeometry(Dlu(154, 7, 50, 14));
    connect(m_btnOk, &QPushButton::clicked, this, &QDialog::accept);

    m_lnkWeb = new CLinkLabel(this);
    m_lnkWeb->setObjectName(QStringLiteral("lnkWeb"));
    m_lnkWeb->setGeometry(Dlu(89, 80, 54, 8));

    m_lblVisit = new QLabel(QStringLiteral("Visit us:"), this);
    m_lblVisit->setObjectName(QStringLiteral("lblVisit"));
    m_lblVisit->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_lblVisit->setGeometry(Dlu(57, 80, 25, 8));
}

bool CAboutDlg::OnInitDialog()
{
    m_lblInfo->setText(QStringLiteral("Tavrin Update Software\nVersion ") + m_strVersion
                       + QLatin1Char('\n') + MakerInfo::NoticeLine());

    // The logo keeps its real size.
    const QPixmap logo(QStringLiteral(":/images/logo.png"));
    m_picLogo->setPixmap(logo);
    // A logo that fails to load is a null pixmap of size 0 by 0; the label then keeps the 133 by
    // 23 units from CreateControls.
    if (!logo.isNull())
        m_picLogo->resize(logo.size());

    m_lnkWeb->setText(MakerInfo::WebText());
    m_lnkWeb->SetTarget(MakerInfo::WebTarget());
    m_lnkWeb->SetUnderlined(true);
    return true;
}
