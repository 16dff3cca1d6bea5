/*
 * Reads numbers from the typed connection texts and checks the settings before use. The baud rate
 * takes a leading number and ignores the rest, while a port text is refused as a whole. The port's
 * failure value -1 lies below kMinTcpPort, so Validate reports an unreadable port as out of range.
 */
#include "app/ConnectionSettings.h"

#include <algorithm>

namespace {

bool IsDigit(QChar c)
{
    // ASCII digits only; QChar::isDigit would also accept those of other scripts.
    return c >= u'0' && c <= u'9';
}

} // namespace

int ConnectionSettings::ParseBaudRate(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace())
        ++start;
    qsizetype end = start;
    if (end < text.size() && (text[end] == u'+' || text[end] == u'-'))
        ++end;
    while (end < text.size() && IsDigit(text[end]))
        ++end;
    bool ok = false;
    // " +9600 baud" gives start 1 and end 6, so "+9600" is converted; a lone sign fails and reads
    // 0.
    const int rate = text.mid(start, end - start).toInt(&ok);
    return ok ? rate : 0;
}

int ConnectionSettings::ParseTcpPort(const QString &text)
{
    const QString digits = text.trimmed();
    // toInt alone would accept a sign, so "+5000" has to be turned away here.
    if (!std::all_of(digits.begin(), digits.end(), IsDigit))
        return -1;
    bool ok = false;
    const int port = digits.toInt(&ok); // an empty text is not ok
    return ok ? port : -1;
}

std::optional<ConnectionSettings::Problem> ConnectionSettings::Validate() const
{
    if (tcpPort < kMinTcpPort || tcpPort > kMaxTcpPort)
        return Problem{Problem::Entry::TcpPort, QStringLiteral("Please enter an integer between 1024 and 65535."), -1};
    // A field above 255 is refused rather than cut or wrapped, so that a
    // Start never connects elsewhere.
    const int badField = road == UpdateRoad::Lan ? address.FirstInvalid() : -1;
    if (badField >= 0)
        return Problem{Problem::Entry::Address,
                       QStringLiteral("Please enter an integer between 0 and 255 in each field of the IP address."),
                       badField};
    return std::nullopt;
}
