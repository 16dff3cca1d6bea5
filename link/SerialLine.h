#pragma once

// Line settings of a serial tty: the accepted values with their fallbacks, and
// their application to an open device (raw mode, no flow control that could
// hold output: RTS is raised for the receive side only, CTS is not waited for). Kept apart from CPort because the kernel's termios2
// interface, needed for rates such as 14400 or 256000, cannot share a
// translation unit with the C library's <termios.h>.
class SerialLine
{
public:
    struct Settings
    {
        int baudRate = 57600;
        int dataBits = 8;
        int parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
        int stopBits = 0; // 0 one, 1 one and a half, 2 two
    };

    enum Result { Ok, GetFailed, SetFailed };

    // Replaces every value outside the accepted lists by its fallback
    // (57600 baud, 8 data bits, no parity, one stop bit).
    static Settings Normalise(int baudRate, int dataBits, int parity, int stopBits);

    // The character-format bits of c_cflag (CSIZE, PARENB, PARODD, CMSPAR,
    // CSTOPB) for settings already normalised.
    static unsigned CharacterFlags(const Settings &settings);

    // Reads the tty's settings, changes what the link needs and writes them
    // back. On failure errno tells why.
    static Result Configure(int fd, const Settings &settings);

    // Raises DTR and RTS. Devices without modem lines (pseudo-terminals)
    // refuse the request; that is not an error for the link.
    static void RaiseModemLines(int fd);

    // Bytes written but not yet sent on the wire: the driver's output queue,
    // plus one while the transmitter still shifts a character out where the
    // driver can tell (*lineStatus; cleared once the driver says it cannot,
    // so that it is not asked for every byte). 0 when nothing is pending.
    static int PendingOutput(int fd, bool *lineStatus);
};
