/*
 * Keeps a COM button's tooltip in step with the serial ports present. Attach makes a filter object
 * that is the button's child and sets a first text; each Enter or ToolTip event then builds the
 * text again. Text tries the device named for that COM number, then the port the button maps to,
 * and otherwise tells how many ports there are.
 */
#include "app/ComPortTip.h"

#include "link/SerialPortList.h"

#include <QAbstractButton>
#include <QEvent>

namespace {

QString WithProduct(const QString &device, const SerialPortEntry *port)
{
    return port && !port->product.isEmpty() ? QStringLiteral("%1 (%2)").arg(device, port->product) : device;
}

} // namespace

ComPortTip::ComPortTip(QAbstractButton *button, int comPort)
    : QObject(button)
    , m_button(button)
    , m_comPort(comPort)
{
}

void ComPortTip::Attach(QAbstractButton *button, int comPort)
{
    auto *tip = new ComPortTip(button, comPort);
    button->installEventFilter(tip);
    button->setToolTip(Text(comPort));
}

QString ComPortTip::Text(int comPort)
{
    const QList<SerialPortEntry> ports = SerialPortList::Current();
    const QString named = SerialPortList::ComVariable(comPort);
    // The named device wins even when no listed port matches it: WithProduct takes a null entry
    // and shows the bare name.
    if (!named.isEmpty())
        return WithProduct(named, SerialPortList::Find(named, ports));
    if (const SerialPortEntry *port = SerialPortList::ForComButton(comPort, ports))
        return WithProduct(port->device, port);
    if (ports.isEmpty())
        return QStringLiteral("No serial port behind COM%1: none is present").arg(comPort);
    return QStringLiteral("No serial port behind COM%1: %2 present").arg(QString::number(comPort),
                                                                        ports.size() == 1 ? QStringLiteral("only one is")
                                                                                          : QStringLiteral("only %1 are").arg(ports.size()));
}

bool ComPortTip::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_button && (event->type() == QEvent::Enter || event->type() == QEvent::ToolTip))
        m_button->setToolTip(Text(m_comPort));
    // The event is passed on, not consumed, so the button still handles it and the tooltip opens
    // with the text just set.
    return QObject::eventFilter(watched, event);
}
