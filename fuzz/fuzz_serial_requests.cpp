// The readers of the serial file push: the instrument's file request (which
// file, which block size), its block acknowledgement and the line that ends
// the wait; and the record the PC answers with. Byte 0 picks the reader; the
// rest is the line as the port delivers it (Latin-1), or for the record the
// file's bytes.
// Invariants: a request names one of the package's files or none, with a
// block size of four hex digits; the acknowledgement and the end of the wait
// are the plain searches; a record is exactly count, data and checksum, as
// long as the protocol says and no longer, and decodes to the bytes sent.

#include "fuzz/FuzzSupport.h"
#include "session/SerialTransfer.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace {

void CheckRequest(const QByteArray &line)
{
    const QString text = QString::fromLatin1(line);
    const SerialTransfer::FileRequest request = SerialTransfer::ParseRequest(text);
    const QString lower = text.toLower();
    FUZZ_CHECK(request.hasRequest == lower.contains(QLatin1String("req")));
    FUZZ_CHECK(request.blockSize >= 0 && request.blockSize <= 0xFFFF);
    if (!request.hasRequest)
        FUZZ_CHECK(request.relativePath.isEmpty() && request.blockSize == 0);
    static const char *const known[] = {"gui.znc", "app_H3.bin", "app_32.bin", "app_sw.bin", "newvers",
                                        "fpga/digi_zf.hex", "fpga/frac_n.hex"};
    if (request.relativePath.isEmpty())
        return;
    bool isKnown = false;
    for (const char *name : known)
        isKnown = isKnown || request.relativePath == QLatin1String(name);
    FUZZ_CHECK(isKnown);
    FUZZ_CHECK(lower.contains(request.relativePath.section(QLatin1Char('/'), -1).toLower()));
}

void CheckWaitLines(const QByteArray &line)
{
    FUZZ_CHECK(SerialTransfer::IsAcknowledgement(line) == line.contains("req"));
    const QString text = QString::fromLatin1(line);
    FUZZ_CHECK(SerialTransfer::EndsWait(text) == (line.contains("req") || line.contains("##SUCCESSFUL##")));
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1; // upper case or anything else is not what the PC sends
}

void CheckRecord(const QByteArray &input)
{
    // A record holds at most one block: 0xFFFF bytes.
    const QByteArray bytes = input.left(0xFFFF);
    const QByteArray record = SerialTransfer::FormatRecord(bytes);
    FUZZ_CHECK(record.size() == 4 + 2 * bytes.size() + 2);
    for (char c : record)
        FUZZ_CHECK(HexValue(c) >= 0);
    FUZZ_CHECK(record.left(4).toInt(nullptr, 16) == bytes.size());
    unsigned sum = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int byte = HexValue(record[4 + 2 * i]) * 16 + HexValue(record[5 + 2 * i]);
        FUZZ_CHECK(byte == uint8_t(bytes[i]));
        sum += unsigned(byte);
    }
    FUZZ_CHECK(record.right(2).toInt(nullptr, 16) == int(sum & 0xFF));
    FUZZ_CHECK(SerialTransfer::RecordChecksum(QString::fromLatin1(record.mid(4, 2 * bytes.size())))
               == QString::fromLatin1(record.right(2)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QuietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return RunPickedReader(data, size, {CheckRequest, CheckWaitLines, CheckRecord});
}
