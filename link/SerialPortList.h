#pragma once
#include "link/SerialPortEntry.h"

#include <QList>
#include <QString>

// The serial ports really present, in the one stable order that `ports`
// lists and the dialog's COM buttons follow: built-in UARTs with hardware
// first (by device, ttyS2 before ttyS10), then USB ports by their by-id name
// (those without one after them, by device).
//
// The system's ports come from QSerialPortInfo, their by-id names from
// /dev/serial/by-id. TAVRIN_PORTS_DIR (a test setting) names a folder that
// stands in for the system: each symlink in it is a port (the link's name is
// its by-id name, its target the device), and an optional "<name>.port" file
// beside it describes the port in "key=value" lines: kind (built-in, usb,
// usb-cdc; default usb), hardware (yes/no, built-in only), vid and pid
// (hexadecimal), serial, manufacturer, product. A link whose target is gone
// is a port unplugged.
class SerialPortList
{
public:
    static constexpr char kFolderVariable[] = "TAVRIN_PORTS_DIR";
    static constexpr int kComButtons = 4;

    // The ports present now: TAVRIN_PORTS_DIR when set, else the system's.
    static QList<SerialPortEntry> Current();
    static QList<SerialPortEntry> FromSystem();
    static QList<SerialPortEntry> FromFolder(const QString &folder);

    // Leaves out built-in nodes without hardware and sorts into the stable order.
    static QList<SerialPortEntry> Arrange(QList<SerialPortEntry> ports);
    // Whether a built-in tty has a UART behind it, from the kernel's port
    // type (/sys/class/tty/NAME/type, 0 = none): readable without opening
    // the node, unlike the check QSerialPortInfo makes (which needs the
    // dialout group and keys on a driver name newer kernels no longer report).
    static bool BuiltInHasHardware(const QString &ttyName, const QString &sysClassTty = QStringLiteral("/sys/class/tty"));
    // Parses a description file's text into entry (fields it names only);
    // false with a reason for a line it cannot read.
    static bool ReadDescription(const QByteArray &text, SerialPortEntry &entry, QString &error);

    // Which COM button (1..4) opens the port, 0 for none: TAVRIN_COMn when it
    // names this port, else the n-th port of the list when TAVRIN_COMn is unset.
    static int ComButtonFor(const SerialPortEntry &port, const QList<SerialPortEntry> &ports);
    // The port COMn opens without TAVRIN_COMn: the n-th of ports, or nullptr.
    static const SerialPortEntry *ForComButton(int comPort, const QList<SerialPortEntry> &ports);
    // The device named by TAVRIN_COMn; empty when unset.
    static QString ComVariable(int comPort);
    // The entry whose device or by-id name is path (also through symlinks), or nullptr.
    static const SerialPortEntry *Find(const QString &path, const QList<SerialPortEntry> &ports);
};
