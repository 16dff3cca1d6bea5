/*
 * Builds and checks the text lines of the serial transfer. Format and Parse are inverses for data
 * records: a four-digit count, two digits per byte and a two-digit checksum, all hexadecimal.
 * Parse checks length, digits and sum in that order and hands out data only if all of them hold;
 * the other methods deal with the "req" lines.
 */
#include "tools/instrument-sim/HexRecord.h"

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads 'digits' hexadecimal digits at 'pos'; -1 when one is not a digit.
int ReadHex(QByteArrayView text, qsizetype pos, int digits)
{
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = HexValue(text[pos + i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

quint8 HexRecord::Checksum(QByteArrayView data)
{
    quint8 sum = 0;
    for (char byte : data)
        sum = static_cast<quint8>(sum + static_cast<quint8>(byte));
    return sum;
}

// The bytes 01 02 0a become "000301020a0d": count 3, the data, and the sum 0d. Up to 65535 bytes
// fit the four-digit count.
QByteArray HexRecord::Format(QByteArrayView data)
{
    QByteArray line = QByteArray::number(static_cast<int>(data.size()), 16).rightJustified(4, '0');
    line += data.toByteArray().toHex();
    line += QByteArray::number(Checksum(data), 16).rightJustified(2, '0');
    return line;
}

HexRecord::Parsed HexRecord::Parse(QByteArrayView line)
{
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))
        line.chop(1);
    Parsed result;
    // An empty block, "000000", is the shortest valid record: four digits of count and two of
    // checksum.
    if (line.size() < 6) {
        result.error = QStringLiteral("record too short (%1 characters)").arg(line.size());
        return result;
    }
    result.count = ReadHex(line, 0, 4);
    if (result.count < 0) {
        result.error = QStringLiteral("count field is not hexadecimal");
        return result;
    }
    const qsizetype expectedLength = 4 + 2 * qsizetype(result.count) + 2;
    // The length must match exactly before any data is read, which keeps the reads below inside
    // the line. Count 3 needs 4 + 6 + 2 = 12 characters.
    if (line.size() != expectedLength) {
        result.error = QStringLiteral("count %1 needs %2 characters, record has %3")
                           .arg(result.count)
                           .arg(expectedLength)
                           .arg(line.size());
        return result;
    }
    QByteArray data(result.count, '\0');
    for (int i = 0; i < result.count; ++i) {
        const int byte = ReadHex(line, 4 + 2 * i, 2);
        if (byte < 0) {
            result.error = QStringLiteral("data byte %1 is not hexadecimal").arg(i);
            return result;
        }
        data[i] = static_cast<char>(byte);
    }
    const int checksum = ReadHex(line, expectedLength - 2, 2);
    if (checksum < 0) {
        result.error = QStringLiteral("checksum field is not hexadecimal");
        return result;
    }
    if (checksum != Checksum(data)) {
        result.error = QStringLiteral("checksum %1, data sums to %2")
                           .arg(checksum, 2, 16, QLatin1Char('0'))
                           .arg(Checksum(data), 2, 16, QLatin1Char('0'));
        return result;
    }
    result.ok = true;
    result.data = data;
    return result;
}

// A block size of 512 for gui.znc gives "req gui.znc 0200".
QByteArray HexRecord::RequestLine(const QString& name, int blockSize)
{
    return "req " + name.toLatin1() + ' ' + QByteArray::number(blockSize, 16).rightJustified(4, '0');
}

QByteArray HexRecord::AcknowledgementLine()
{
    return QByteArrayLiteral("req");
}

bool HexRecord::IsAcknowledgement(QByteArrayView line)
{
    return line.contains(QByteArrayView("req"));
}
