/*
 * Converts between FTP argument text and numbers. Input is checked character by character before
 * Qt's conversion, whose own result then catches overflow.
 */
#include "fileserver/FtpArguments.h"

#include "fileserver/CommandTable.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>

namespace {
// One PORT number: digits only, 0..255. Every character is looked at:
// toInt alone stops at a NUL and takes what came before it.
bool ReadByte(const QString &text, int &value)
{
    const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    if (text.isEmpty() || !std::all_of(text.cbegin(), text.cend(), isDigit))
        return false;
    bool ok = false;
    value = text.toInt(&ok, 10);
    // "255" passes and "256" does not; a number too large for int clears ok. Leading zeros are
    // accepted, so "007" reads as 7.
    return ok && value <= 255;
}
}

bool ParsePortArgument(const QString &argument, uint32_t &address, int &port)
{
    QStringList pieces;
    SplitList(argument, QLatin1Char(','), pieces);
    int value[6] = {};
    bool valid = pieces.size() == 6;
    for (int i = 0; valid && i < 6; ++i)
        valid = ReadByte(pieces.at(i), value[i]);
    if (!valid)
        return false;
    // The casts come before the shifts because a first number of 128 or more would overflow a
    // signed int.
    address = uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 | uint32_t(value[2]) << 8 | uint32_t(value[3]);
    // High byte first: "4,1" gives 4 * 256 + 1 = 1025.
    port = value[4] * 256 + value[5];
    return true;
}

long long ParseRestMarker(const QString &argument)
{
    const QString digits = argument.trimmed();
    if (digits.isEmpty() || !std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return -1;
    bool ok = false;
    const long long value = digits.toLongLong(&ok, 10);
    // Digits past the range of long long clear ok and end as -1, which no valid marker can equal,
    // since signs are refused above.
    return ok ? value : -1;
}

QString PassiveModeReply(uint32_t localAddress, int port)
{
    const QString address = QStringLiteral("%1,%2,%3,%4")
                                .arg(localAddress >> 24)
                                .arg((localAddress >> 16) & 0xff)
                                .arg((localAddress >> 8) & 0xff)
                                .arg(localAddress & 0xff);
    // Port 50000 is written as 195,80, the same split ParsePortArgument reads back.
    return QStringLiteral("227 Entering Passive Mode (%1,%2,%3).").arg(address).arg(port / 256).arg(port % 256);
}
