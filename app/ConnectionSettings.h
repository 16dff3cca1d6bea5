#pragma once
#include "controls/Ipv4Fields.h"
#include "release/PackageFiles.h"

#include <QString>

#include <optional>

// The connection as the operator has chosen it, typed: the road, COMn and the
// baud rate of the serial road, the instrument's address and command port of
// the LAN road. Validate() tells what the dialog refuses before it reads on;
// nothing here knows a widget.
struct ConnectionSettings
{
    static constexpr int kMinTcpPort = 1024; // the range the port entry accepts
    static constexpr int kMaxTcpPort = 65535;

    // What Validate() found wrong: the warning and the entry to put right.
    struct Problem
    {
        enum class Entry { TcpPort, Address };
        Entry entry = Entry::TcpPort;
        QString text;
        int addressField = -1; // Address: the first field above 255
    };

    UpdateRoad road = UpdateRoad::Serial;
    int comPort = 1;      // COMn, 1-based
    int baudRate = 57600;
    Ipv4Fields address;   // as typed; blank fields read 0
    int tcpPort = 49200;  // -1: the text held no number

    // The leading number of a baud-rate text after blanks, with its sign
    // ("9600 baud" reads 9600); 0 when there is none or it does not fit an int.
    static int ParseBaudRate(const QString &text);
    // The number a port text holds: digits only, blanks around them ignored;
    // -1 for anything else (a sign, a letter, a second number, nothing).
    static int ParseTcpPort(const QString &text);

    // The first problem in the order the dialog asks: the port, then the
    // address, which matters on the LAN road only. None: all is well.
    std::optional<Problem> Validate() const;
};
