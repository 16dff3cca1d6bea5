/*
 * Turns the text of a port option into the device to open, or into a one-line reason why there is
 * none. SelectPort passes text without the "usb:" prefix through as a path; other text is parsed
 * and compared with the USB ids of the ports it was given. Exactly one match succeeds. The failure
 * messages name ports in the same selector form that SelectPort reads, so one can be copied back
 * as the option's value.
 */
#include "link/PortSelector.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const char kPrefix[] = "usb:";

// The port must have USB ids: without them UsbIds is empty and the result is no selector that
// SelectPort accepts.
QString Selector(const SerialPortEntry &port)
{
    QString text = QLatin1String(kPrefix) + port.UsbIds();
    if (!port.serialNumber.isEmpty())
        text += QLatin1Char(':') + port.serialNumber;
    return text;
}

QString CandidateList(const QList<SerialPortEntry> &ports)
{
    QStringList names;
    for (const SerialPortEntry &port : ports)
        names << DescribeCandidate(port);
    return names.join(QStringLiteral("; "));
}

} // namespace

QString DescribeCandidate(const SerialPortEntry &port)
{
    QString text = port.device;
    if (port.hasUsbIds)
        text += QLatin1Char(' ') + Selector(port);
    if (!port.product.isEmpty())
        text += QStringLiteral(" (%1)").arg(port.product);
    return text;
}

PortSelection SelectPort(const QString &text, const QList<SerialPortEntry> &ports)
{
    PortSelection selection;
    if (!text.startsWith(QLatin1String(kPrefix))) {
        selection.device = text;
        return selection;
    }
    // VID and PID: up to four hexadecimal digits each; the serial number is
    // the rest as it stands (it may hold colons), and not empty when given.
    static const QRegularExpression form(QStringLiteral("^usb:([0-9A-Fa-f]{1,4}):([0-9A-Fa-f]{1,4})(?::(.+))?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        selection.outcome = PortSelection::BadSyntax;
        selection.error = QStringLiteral("--port %1 is not a selector: write usb:VID:PID or usb:VID:PID:SERIAL "
                                         "with VID and PID in hexadecimal, e.g. usb:0403:6001")
                              .arg(text);
        return selection;
    }
    // The pattern admits at most four digits, so the largest value, FFFF = 65535, fits and the
    // cast loses nothing. "403" and "0403" both give 1027.
    const quint16 vendor = quint16(match.captured(1).toUInt(nullptr, 16));
    const quint16 product = quint16(match.captured(2).toUInt(nullptr, 16));
    const QString serial = match.captured(3);
    QList<SerialPortEntry> usb;
    for (const SerialPortEntry &port : ports) {
        if (!port.hasUsbIds)
            continue;
        usb << port;
        // An empty serial means none was given, so it matches whatever the port reports. Two
        // adapters with equal ids then both become candidates, and the outcome is Ambiguous.
        if (port.vendorId == vendor && port.productId == product && (serial.isEmpty() || port.serialNumber == serial))
            selection.candidates << port;
    }
    if (selection.candidates.size() == 1) {
        selection.outcome = PortSelection::Matched;
        selection.device = selection.candidates.first().device;
        return selection;
    }
    if (selection.candidates.isEmpty()) {
        selection.outcome = PortSelection::NoMatch;
        selection.candidates = usb;
        selection.error = usb.isEmpty() ? QStringLiteral("no serial port matches %1: no USB serial port is present").arg(text)
                                        : QStringLiteral("no serial port matches %1; USB ports present: %2")
                                              .arg(text, CandidateList(usb));
        return selection;
    }
    selection.outcome = PortSelection::Ambiguous;
    selection.error = QStringLiteral("%1 matches %2 serial ports, add the serial number: %3")
                          .arg(text, QString::number(selection.candidates.size()), CandidateList(selection.candidates));
    return selection;
}
