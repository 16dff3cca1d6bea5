/*
 * Filters key presses of a group's buttons and turns plain arrow keys into a focus change and a
 * click on the next usable button.
 */
#include "controls/RadioGroupKeys.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QKeyEvent>

RadioGroupKeys::RadioGroupKeys(QButtonGroup *group) : QObject(group), m_group(group)
{
    // Buttons added to the group after this loop are not watched.
    for (QAbstractButton *button : group->buttons())
        button->installEventFilter(this);
}

bool RadioGroupKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // Arrows on the numeric keypad carry KeypadModifier, so that one is let through.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    int step = 0;
    switch (key->key()) {
    case Qt::Key_Down:
    case Qt::Key_Right:
        step = 1;
        break;
    case Qt::Key_Up:
    case Qt::Key_Left:
        step = -1;
        break;
    default:
        return false;
    }
    const QList<QAbstractButton *> buttons = m_group->buttons();
    const qsizetype count = buttons.size();
    const qsizetype from = buttons.indexOf(qobject_cast<QAbstractButton *>(watched));
    if (from < 0)
        return false;
    for (qsizetype n = 1; n < count; ++n) {
        // Adding count * n keeps the index from going negative: with 3 buttons, Up from 0 gives (0
        // - 1 + 3) % 3 = 2.
        QAbstractButton *next = buttons[(from + step * n + count * n) % count];
        if (next->isEnabled() && next->isVisible()) {
            next->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            next->click();
            break;
        }
    }
    return true; // the key belongs to the group even when no other button takes it
}
