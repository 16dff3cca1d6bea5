/*
 * Turns a plain text label into something that can be clicked, with its state kept in a few flags
 * and shown through the palette. A left press arms the label, and a release inside it goes to
 * OnClicked, which resolves the target to a URL, hands it to the opener, records the visited
 * state, reports a failure and lastly emits Opened. Hover and visited changes both end in
 * ApplyColor, which writes CurrentColor into the palette. SetTarget also resizes the label unless
 * fitting is switched off.
 */
#include "controls/CLinkLabel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRegularExpression>

namespace {

// An address with a scheme is taken as written; anything else (a path, a bare
// host name) is read the way a user would mean it.
QUrl ToUrl(const QString &target)
{
    static const QRegularExpression withScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (!withScheme.match(target).hasMatch())
        return QUrl::fromUserInput(target);
    QUrl url(target, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    const bool needsHost = scheme == QLatin1String("http") || scheme == QLatin1String("https")
                        || scheme == QLatin1String("ftp");
    // The empty QUrl returned here is not valid, so OpenTarget answers OpenInvalidAddress for a
    // bare http: address; mailto: has no host by nature and passes.
    if (needsHost && url.host().isEmpty())
        return {};
    return url;
}

} // namespace

CLinkLabel::CLinkLabel(QWidget *parent)
    : QLabel(parent), m_opener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    // Like a plain static: literal text, anchored at the top left.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    SetUnderlined(true);
    ApplyColor();
}

void CLinkLabel::SetTarget(const QString &target)
{
    m_strTarget = target;
    // Only a label without text takes the target as its caption; one already set stays.
    if (text().isEmpty())
        setText(target);
    setToolTip(target);
    FitToText();
}

void CLinkLabel::SetUnderlined(bool underlined)
{
    m_bUnderlined = underlined;
    QFont linkFont = font();
    linkFont.setUnderline(underlined);
    setFont(linkFont);
    update();
}

void CLinkLabel::MarkVisited(bool visited)
{
    m_bVisited = visited;
    ApplyColor();
}

void CLinkLabel::FitToText()
{
    if (!m_bFitToText)
        return;
    QRect r = geometry();
    const QSize text = fontMetrics().size(0, this->text());
    const Qt::Alignment align = alignment();

    // Integer halves, truncated toward zero, so a centred label keeps its centre.
    if (align & Qt::AlignVCenter) {
        // With a label 40 high and text 16 high, d is 12 and both edges move in by 12; text taller
        // than the label gives a negative d and moves them out.
        const int d = (r.height() - text.height()) / 2;
        r.adjust(0, d, 0, -d);
    } else {
        // QRect's bottom is top + height - 1, so the 1 keeps the height equal to the text's.
        r.setBottom(r.top() + text.height() - 1);
    }
    if (align & Qt::AlignHCenter) {
        const int d = (r.width() - text.width()) / 2;
        r.adjust(d, 0, -d, 0);
    } else if (align & Qt::AlignRight) {
        r.setLeft(r.right() - text.width() + 1);
    } else {
        r.setRight(r.left() + text.width() - 1);
    }
    setGeometry(r);
}

QColor CLinkLabel::CurrentColor() const
{
    // Hover wins over visited, so the mark shows again once the pointer leaves.
    if (m_bHover)
        return palette().color(QPalette::Highlight);
    return m_bVisited ? kVisitedColor : kNormalColor;
}

CLinkLabel::OpenResult CLinkLabel::OpenTarget(const QString &target)
{
    if (target.trimmed().isEmpty())
        return OpenNoTarget;
    const QUrl url = ToUrl(target.trimmed());
    if (!url.isValid())
        return OpenInvalidAddress;
    // Only local paths can be checked beforehand; a directory counts as existing too.
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile()))
        return OpenFileNotFound;
    return m_opener(url) ? OpenOk : OpenNoHandler;
}

QString CLinkLabel::OpenErrorText(OpenResult result)
{
    QString reason;
    switch (result) {
    case OpenOk:
        return {};
    case OpenNoTarget:
        reason = QStringLiteral("The hyperlink has no target.");
        break;
    case OpenInvalidAddress:
        reason = QStringLiteral("The address is not valid.");
        break;
    case OpenFileNotFound:
        reason = QStringLiteral("The specified file was not found.");
        break;
    case OpenNoHandler:
        reason = QStringLiteral("There is no application associated\nwith the given address.");
        break;
    }
    // Only a value outside the enum gets here with no reason, as each named case returns or sets
    // one.
    if (reason.isEmpty())
        reason = QStringLiteral("Unknown Error (%1) occurred.").arg(static_cast<int>(result));
    return QStringLiteral("Unable to open hyperlink:\n\n") + reason;
}

void CLinkLabel::ReportOpenError(OpenResult result)
{
    const QString text = OpenErrorText(result);
    if (m_reporter)
        m_reporter(text);
    else
        ShowErrorBox(text);
}

void CLinkLabel::ShowErrorBox(const QString &text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("TavrinUpdate"), text, QMessageBox::Ok,
                    window());
    // Blocks until the box is closed, so OnClicked emits Opened only after that.
    box.exec();
}

void CLinkLabel::OnClicked()
{
    // With no target set, the label's own text is the address.
    const OpenResult result = OpenTarget(m_strTarget.isEmpty() ? text() : m_strTarget);
    // A failed click clears the mark, a successful one sets it.
    MarkVisited(result == OpenOk);
    if (result != OpenOk) {
        QApplication::beep();
        ReportOpenError(result);
    }
    emit Opened(result);
}

void CLinkLabel::SetHover(bool hover)
{
    // mouseMoveEvent calls this for every move, so an unchanged state must not cost a palette
    // change and a repaint.
    if (m_bHover == hover)
        return;
    m_bHover = hover;
    ApplyColor();
    repaint();
}

void CLinkLabel::ApplyColor()
{
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, CurrentColor());
    setPalette(pal);
}

void CLinkLabel::enterEvent(QEnterEvent *event)
{
    QLabel::enterEvent(event);
    SetHover(true);
}

void CLinkLabel::leaveEvent(QEvent *event)
{
    QLabel::leaveEvent(event);
    SetHover(false);
}

void CLinkLabel::mouseMoveEvent(QMouseEvent *event)
{
    QLabel::mouseMoveEvent(event);
    // While a button is held the label keeps the mouse, so leaving is seen
    // here rather than as a leave event.
    SetHover(rect().contains(event->position().toPoint()));
}

void CLinkLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_bPressed = true;
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void CLinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_bPressed) {
        // Disarmed before OnClicked, which may run a message box with its own event loop.
        m_bPressed = false;
        event->accept();
        if (rect().contains(event->position().toPoint()))
            OnClicked();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}
