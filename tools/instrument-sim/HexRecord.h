#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The serial road's line protocol as the instrument sees it: file requests,
// acknowledgements and the PC's hexadecimal data records.
class HexRecord
{
public:
    // One data record read from the PC. A record whose count field could be
    // read has count >= 0 even when the rest is damaged.
    struct Parsed
    {
        bool ok = false;
        int count = -1;
        QByteArray data;
        QString error;
    };

    // Sum of the data bytes modulo 256.
    static quint8 Checksum(QByteArrayView data);
    // "%04x" count, "%02x" per byte, "%02x" checksum (no line end).
    static QByteArray Format(QByteArrayView data);
    // Reads one record line (a trailing CR or LF is ignored).
    static Parsed Parse(QByteArrayView line);
    // "req <name> %04x": the request for one file.
    static QByteArray RequestLine(const QString& name, int blockSize);
    // The acknowledgement the instrument sends after every full block.
    static QByteArray AcknowledgementLine();
    // What the PC takes as a request or acknowledgement: a line holding "req".
    static bool IsAcknowledgement(QByteArrayView line);
};
