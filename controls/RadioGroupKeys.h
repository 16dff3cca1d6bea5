#pragma once
#include <QObject>

class QButtonGroup;

// Arrow keys on the buttons of a radio group move through the group in its
// order, wrapping at the ends, the way a dialog's radio group answers them:
// Down and Right to the next enabled button, Up and Left to the previous one.
// The button reached takes the focus first and is then clicked, so that its
// handler may move the focus on (to the field the operator fills next).
class RadioGroupKeys : public QObject
{
    Q_OBJECT
public:
    explicit RadioGroupKeys(QButtonGroup *group); // owned by the group

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QButtonGroup *m_group;
};
