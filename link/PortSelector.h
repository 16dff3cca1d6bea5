#pragma once
#include "link/SerialPortEntry.h"

#include <QList>
#include <QString>

// What a --port value names: a device path or a by-id path (taken as they
// are), or "usb:VID:PID[:SERIAL]", which picks the one present port with
// those USB ids (and serial number).
struct PortSelection
{
    enum Outcome { Path, Matched, BadSyntax, NoMatch, Ambiguous };
    Outcome outcome = Path;
    QString device;                    // Path, Matched: the device to open
    QString error;                     // BadSyntax, NoMatch, Ambiguous: why, on one line
    QList<SerialPortEntry> candidates; // NoMatch: the USB ports present; Ambiguous: those that match

    bool Ok() const { return outcome == Path || outcome == Matched; }
};

PortSelection SelectPort(const QString &text, const QList<SerialPortEntry> &ports);

// "/dev/ttyUSB0 usb:0403:6001:A12345 (FT232R USB UART)": how a candidate is named in an error.
QString DescribeCandidate(const SerialPortEntry &port);
