// The numeric FTP arguments and the reply built from numbers: PORT, REST and
// the PASV reply. Byte 0 picks the reader; the rest is the argument as the
// control channel hands it over (UTF-8), or for PASV an address and a port.
// Invariants: PORT accepts exactly six plain decimal numbers 0..255 and reads
// them back unchanged; REST reads like atol; the replies keep within the
// protocol's line.

#include "fileserver/FtpArguments.h"
#include "fuzz/FuzzSupport.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool IsPlainNumber(const QString &piece)
{
    const QString text = piece.trimmed();
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    return text.toInt(&ok) <= 255 && ok;
}

void CheckPort(const QByteArray &input)
{
    const QString argument = QString::fromUtf8(input);
    uint32_t address = 0xdeadbeef;
    int port = -7;
    const bool valid = ParsePortArgument(argument, address, port);
    const QStringList pieces = argument.split(QLatin1Char(','));
    bool expected = pieces.size() == 6;
    for (const QString &piece : pieces)
        expected = expected && IsPlainNumber(piece);
    FUZZ_CHECK(valid == expected);
    if (!valid) {
        FUZZ_CHECK(address == 0xdeadbeef && port == -7); // nothing half-set
        return;
    }
    FUZZ_CHECK(port >= 0 && port <= 65535);
    const int values[6] = {int(address >> 24), int((address >> 16) & 0xff), int((address >> 8) & 0xff),
                           int(address & 0xff), port / 256, port % 256};
    for (int i = 0; i < 6; ++i)
        FUZZ_CHECK(values[i] == pieces.at(i).trimmed().toInt());
}

void CheckRest(const QByteArray &input)
{
    const QString argument = QString::fromUtf8(input);
    const long long marker = ParseRestMarker(argument);
    // Refused, or exactly the digits given: never a negative offset, never a
    // number read from part of the text.
    const QString trimmed = argument.trimmed();
    if (marker >= 0)
        FUZZ_CHECK(QString::number(marker) == QString::number(trimmed.toLongLong()) && !trimmed.contains(u'-')
                   && !trimmed.contains(u'+'));
    else
        FUZZ_CHECK(marker == -1);
    // "350 Restarting at %d." stays a short line.
    FUZZ_CHECK(QStringLiteral("350 Restarting at %1.").arg(marker).size() <= 40);
}

void CheckPasv(const QByteArray &input)
{
    uint8_t bytes[6] = {};
    std::memcpy(bytes, input.constData(), std::min(sizeof bytes, size_t(input.size())));
    const uint32_t address = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    const int port = bytes[4] * 256 + bytes[5];
    const QString reply = PassiveModeReply(address, port);
    FUZZ_CHECK(reply.startsWith(QLatin1String("227 Entering Passive Mode (")) && reply.endsWith(QLatin1String(").")));
    FUZZ_CHECK(reply.size() <= int(std::strlen("227 Entering Passive Mode (255,255,255,255,255,255).")));
    // The client reads the six numbers back with PORT's own rules.
    const QString numbers = reply.mid(27, reply.size() - 29);
    uint32_t readAddress = 0;
    int readPort = 0;
    FUZZ_CHECK(ParsePortArgument(numbers, readAddress, readPort));
    FUZZ_CHECK(readAddress == address && readPort == port);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QuietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return RunPickedReader(data, size, {CheckPort, CheckRest, CheckPasv});
}
