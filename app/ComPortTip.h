#pragma once
#include <QObject>

class QAbstractButton;

// The tooltip of a COM button: the device the button opens and its USB
// product, or that no port is behind it. Read afresh each time the pointer
// enters the button, since adapters come and go.
class ComPortTip : public QObject
{
    Q_OBJECT
public:
    // Sets the button's tooltip now and keeps it current; owned by the button.
    static void Attach(QAbstractButton *button, int comPort);

    static QString Text(int comPort);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ComPortTip(QAbstractButton *button, int comPort);

    QAbstractButton *m_button;
    int m_comPort;
};
