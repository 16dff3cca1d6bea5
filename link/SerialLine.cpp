#include "link/SerialLine.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <array>
#include <utility>

namespace {

// The accepted rates; those without a Bxxx constant go through BOTHER.
constexpr std::array<std::pair<int, unsigned>, 15> kRates{{
    {110, B110},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {14400, BOTHER},
    {19200, B19200},
    {38400, B38400},
    {56000, BOTHER},
    {57600, B57600},
    {115200, B115200},
    {128000, BOTHER},
    {256000, BOTHER},
}};

const std::pair<int, unsigned> *FindRate(int baudRate)
{
    for (const auto &rate : kRates) {
        if (rate.first == baudRate)
            return &rate;
    }
    return nullptr;
}

} // namespace

SerialLine::Settings SerialLine::Normalise(int baudRate, int dataBits, int parity, int stopBits)
{
    Settings s;
    s.baudRate = FindRate(baudRate) ? baudRate : 57600;
    s.dataBits = (dataBits >= 5 && dataBits <= 8) ? dataBits : 8;
    s.parity = (parity >= 0 && parity <= 4) ? parity : 0;
    s.stopBits = (stopBits >= 0 && stopBits <= 2) ? stopBits : 0;
    return s;
}

unsigned SerialLine::CharacterFlags(const Settings &s)
{
    unsigned flags = 0;
    switch (s.dataBits) {
    case 5: flags |= CS5; break;
    case 6: flags |= CS6; break;
    case 7: flags |= CS7; break;
    default: flags |= CS8; break;
    }
    switch (s.parity) {
    case 1: flags |= PARENB | PARODD; break;
    case 2: flags |= PARENB; break;
    case 3: flags |= PARENB | PARODD | CMSPAR; break; // mark
    case 4: flags |= PARENB | CMSPAR; break;          // space
    default: break;
    }
    // A tty knows one or two stop bits; one and a half maps to two.
    if (s.stopBits != 0)
        flags |= CSTOPB;
    return flags;
}

SerialLine::Result SerialLine::Configure(int fd, const Settings &settings)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return GetFailed;

    const Settings s = Normalise(settings.baudRate, settings.dataBits, settings.parity, settings.stopBits);

    // Raw mode: bytes pass unchanged both ways, no echo, no signals.
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;

    // CLOCAL: a missing carrier must not block the line (DCD is not wired on
    // the instrument's cable). No CRTSCTS: the kernel would hold output until
    // CTS rises, which never happens on a three-wire cable; RTS is raised by
    // RaiseModemLines instead, so the instrument may send.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | CRTSCTS);
    tio.c_cflag |= CREAD | CLOCAL;

    tio.c_cflag |= CharacterFlags(s);

    const auto *rate = FindRate(s.baudRate);
    tio.c_cflag &= ~(CBAUD << IBSHIFT); // input rate follows the output rate
    tio.c_cflag |= rate->second;
    tio.c_ispeed = static_cast<speed_t>(s.baudRate);
    tio.c_ospeed = static_cast<speed_t>(s.baudRate);

    if (ioctl(fd, TCSETS2, &tio) != 0)
        return SetFailed;
    return Ok;
}

void SerialLine::RaiseModemLines(int fd)
{
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIS, &lines);
}

int SerialLine::PendingOutput(int fd, bool *lineStatus)
{
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0)
        queued = 0;
    // The queue empties when the last byte enters the UART; the line is
    // drained only once the transmitter is empty too.
    if (queued == 0 && *lineStatus) {
        unsigned status = 0;
        if (ioctl(fd, TIOCSERGETLSR, &status) != 0)
            *lineStatus = false; // pseudo-terminals, many USB adapters
        else if (!(status & TIOCSER_TEMT))
            queued = 1;
    }
    return queued;
}
