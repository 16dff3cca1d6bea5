/*
 * Joins four frameless line edits into one address editor. An event filter on the fields takes the
 * keys that cross a field boundary, pastes, the context menu and some clicks; what it declines
 * goes on to the line edit. OnEdited moves on after typing, and mousePressEvent handles clicks
 * that miss the fields. The line edits hold the address themselves: Fields() reads them anew on
 * each call, so text() and IsBlank() follow what is typed.
 */
#include "controls/CIPAddressCtrl.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionFrame>

#include <climits>
#include <memory>

CIPAddressCtrl::CIPAddressCtrl(QWidget *parent) : QWidget(parent)
{
    setBackgroundRole(QPalette::Base);
    // Clicks between the fields land here; Tab goes straight to the first field.
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);

    auto *row = new QHBoxLayout(this);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    row->setContentsMargins(frame, frame, frame, frame);
    row->setSpacing(0);
    // Zero digits match too, so a field can be emptied. The validator governs typing and insert(),
    // not setText().
    static const QRegularExpression digits(QStringLiteral("[0-9]{0,%1}").arg(Ipv4Fields::MaxDigits));
    for (int k = 0; k < Ipv4Fields::Count; ++k) {
        auto *field = new QLineEdit(this);
        field->setFrame(false);
        // The control draws the one panel behind all four fields.
        QPalette clear = field->palette();
        clear.setColor(QPalette::Base, Qt::transparent);
        field->setPalette(clear);
        field->setAlignment(Qt::AlignCenter);
        field->setValidator(new QRegularExpressionValidator(digits, field));
        field->setAcceptDrops(false);
        field->setAccessibleName(QStringLiteral("IP address field %1").arg(k + 1));
        // One tab stop for the whole address, as for any other control.
        field->setFocusPolicy(k == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        field->installEventFilter(this);
        // textEdited is not emitted for setText(), so filling the fields from code does not move
        // the focus.
        connect(field, &QLineEdit::textEdited, this, [this, k] { OnEdited(k); });
        m_fields[std::size_t(k)] = field;
        row->addWidget(field, 1);
        if (k + 1 < Ipv4Fields::Count) {
            auto *dot = new QLabel(QStringLiteral("."), this);
            // A click on a dot passes through to the control, where mousePressEvent picks a field.
            dot->setAttribute(Qt::WA_TransparentForMouseEvents);
            dot->setAlignment(Qt::AlignCenter);
            m_dots[std::size_t(k)] = dot;
            row->addWidget(dot, 0);
        }
    }
    // Focus given to the control as a whole lands in the first field.
    setFocusProxy(m_fields[0]);
}

bool CIPAddressCtrl::setText(const QString &text)
{
    const std::optional<Ipv4Fields> fields = Ipv4Fields::Parse(text);
    if (!fields)
        return false;
    for (int k = 0; k < Ipv4Fields::Count; ++k)
        Field(k)->setText(fields->Field(k));
    return true;
}

void CIPAddressCtrl::clear()
{
    for (QLineEdit *field : m_fields)
        field->clear();
}

Ipv4Fields CIPAddressCtrl::Fields() const
{
    Ipv4Fields fields;
    for (int k = 0; k < Ipv4Fields::Count; ++k)
        fields.SetField(k, Field(k)->text());
    return fields;
}

QSize CIPAddressCtrl::sizeHint() const
{
    const QSize field = m_fields[0]->sizeHint();
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // With a frame of 2 pixels this adds 16 to the text width, plus 4 for the left and right
    // margins: 20 in all.
    return {fontMetrics().horizontalAdvance(QStringLiteral("000.000.000.000")) + 8 * frame + 2 * frame,
            field.height() + 2 * frame};
}

int CIPAddressCtrl::IndexOf(QObject *object) const
{
    for (int k = 0; k < Ipv4Fields::Count; ++k) {
        if (m_fields[std::size_t(k)] == object)
            return k;
    }
    return -1;
}

void CIPAddressCtrl::FocusField(int k, bool selectAll)
{
    QLineEdit *field = Field(k);
    // Unlike a Tab reason, this one does not make the line edit select its text, so selectAll
    // alone decides.
    field->setFocus(Qt::OtherFocusReason);
    if (selectAll)
        field->selectAll();
    else
        field->end(false);
}

void CIPAddressCtrl::OnEdited(int k)
{
    QLineEdit *field = Field(k);
    // Typing 2 after "19" leaves the cursor at 3 and moves on; typing 1 before "92" also gives
    // three digits, but the cursor is at 1 and the focus stays.
    if (k + 1 < Ipv4Fields::Count && field->text().size() == Ipv4Fields::MaxDigits
        && field->cursorPosition() == Ipv4Fields::MaxDigits)
        FocusField(k + 1, true);
}

bool CIPAddressCtrl::HandleKey(int k, QKeyEvent *event)
{
    QLineEdit *field = Field(k);
    // With a selection, neither end counts as reached: Backspace and the arrows then act on the
    // selection inside the field.
    const bool atStart = field->cursorPosition() == 0 && !field->hasSelectedText();
    const bool atEnd = field->cursorPosition() == field->text().size() && !field->hasSelectedText();
    const bool last = k + 1 == Ipv4Fields::Count;
    // Left to the line edit, a dotted address would fail the digits-only validator.
    if (event->matches(QKeySequence::Paste)) {
        Paste(k, QClipboard::Clipboard);
        return true;
    }
    switch (event->key()) {
    case Qt::Key_Period:
        // After "192" the focus has already moved on, so a dot typed next meets an empty field and
        // does not skip it.
        if (!last && !field->text().isEmpty())
            FocusField(k + 1, true);
        return true; // a dot never goes into a field
    case Qt::Key_Backspace:
        // Only moves to the end of the previous field; the next press deletes there.
        if (atStart && k > 0) {
            FocusField(k - 1, false);
            return true;
        }
        return false;
    case Qt::Key_Left:
        if (atStart && k > 0 && event->modifiers() == Qt::NoModifier) {
            FocusField(k - 1, false);
            return true;
        }
        return false;
    case Qt::Key_Right:
        if (atEnd && !last && event->modifiers() == Qt::NoModifier) {
            // Not FocusField, which would select the text or put the cursor at its end; moving
            // right must enter at the start.
            Field(k + 1)->setFocus(Qt::OtherFocusReason);
            Field(k + 1)->home(false);
            return true;
        }
        return false;
    case Qt::Key_Backtab:
        // Leaves the control from its first field, as Tab does from any field.
        if (k > 0) {
            Field(0)->setFocus(Qt::BacktabFocusReason);
            // The same key passes this filter again with k = 0, is declined there, and the first
            // field hands the focus to the control before this one. Without it, Backtab from a
            // later field would stop at the first.
            QCoreApplication::sendEvent(Field(0), event);
            return true;
        }
        return false;
    default:
        return false;
    }
}

void CIPAddressCtrl::Paste(int k, QClipboard::Mode mode)
{
    const QString text = QGuiApplication::clipboard()->text(mode).trimmed();
    // A text without dots goes in at the cursor of field k, leaving the other fields alone.
    if (!text.contains(QLatin1Char('.'))) {
        if (Ipv4Fields::IsFieldText(text))
            Field(k)->insert(text); // the field's validator still applies
        else
            QApplication::beep();
        return;
    }
    // A dotted text is a whole address: it replaces all four fields.
    const std::optional<Ipv4Fields> fields = Ipv4Fields::Parse(text);
    if (!fields) {
        QApplication::beep();
        return;
    }
    setText(text);
    FocusField(int(text.count(QLatin1Char('.'))), false);
}

bool CIPAddressCtrl::eventFilter(QObject *watched, QEvent *event)
{
    const int k = IndexOf(watched);
    if (k < 0)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        return HandleKey(k, static_cast<QKeyEvent *>(event));
    case QEvent::MouseButtonPress:
        // An empty address is typed from its start, wherever the click lands.
        if (k > 0 && IsBlank() && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            FocusField(0, false);
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease:
        // Taken even where no selection clipboard exists, so the line edit does not paste by
        // itself as well.
        if (static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton) {
            if (QGuiApplication::clipboard()->supportsSelection())
                Paste(k, QClipboard::Selection);
            return true;
        }
        return false;
    case QEvent::ContextMenu: {
        // The standard menu, with Paste spreading an address over the fields.
        std::unique_ptr<QMenu> menu(Field(k)->createStandardContextMenu());
        if (auto *paste = menu->findChild<QAction *>(QStringLiteral("edit-paste"))) {
            // Without this the line edit's own paste would run too. If no action has that name,
            // the menu keeps its standard behaviour.
            disconnect(paste, &QAction::triggered, nullptr, nullptr);
            connect(paste, &QAction::triggered, this, [this, k] { Paste(k, QClipboard::Clipboard); });
        }
        menu->exec(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        update(); // the frame shows the focus of any field
        return false;
    default:
        return false;
    }
}

void CIPAddressCtrl::mousePressEvent(QMouseEvent *event)
{
    // Between two fields or on the border: the nearest field takes the click,
    // the first one while the address is empty.
    int nearest = 0;
    int best = INT_MAX;
    // A blank address ends the loop at once, leaving field 0 as the target.
    for (int k = 0; k < Ipv4Fields::Count && !IsBlank(); ++k) {
        const QRect r = Field(k)->geometry();
        const int x = qRound(event->position().x());
        // Only the horizontal gap counts, 0 within a field's width. With fields at 2..30 and
        // 36..64, a click at 34 is 4 and 2 away and goes to the second; at 33 both are 3 away and
        // the left one keeps it.
        const int distance = x < r.left() ? r.left() - x : (x > r.right() ? x - r.right() : 0);
        if (distance < best) {
            best = distance;
            nearest = k;
        }
    }
    FocusField(nearest, false);
    event->accept();
}

void CIPAddressCtrl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionFrame option;
    option.initFrom(this);
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    // The control's own focus check follows its proxy, the first field; this covers the other
    // three.
    if (isAncestorOf(QApplication::focusWidget()))
        option.state |= QStyle::State_HasFocus;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
}

void CIPAddressCtrl::changeEvent(QEvent *event)
{
    // The panel is drawn from the control's enabled state, so it must be repainted with it.
    if (event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}
