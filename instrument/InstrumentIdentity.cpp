/*
 * Splits an identity reply into bounded, trimmed fields, and offers the two helpers that work on
 * such fields: one escapes them for display, the other compares versions.
 */
#include "instrument/InstrumentIdentity.h"

#include <QList>

namespace {

// The reply as the link delivers it: Latin-1, line end and quotes removed,
// each field trimmed and bounded.
QString Field(const QList<QByteArray> &fields, int index)
{
    if (index >= fields.size())
        return {};
    QByteArray raw = fields.at(index);
    raw.replace('"', QByteArray());
    raw.replace('\r', QByteArray());
    raw.replace('\n', QByteArray());
    // Trimmed before the cut, so that leading blanks do not use up the 128 characters.
    return QString::fromLatin1(raw.trimmed().left(InstrumentIdentity::kMaxFieldChars));
}

QString NormalisedVersion(QString version)
{
    version = version.trimmed();
    // One V goes, and the second trim takes the blank behind it: " V 1.20B" becomes "1.20b".
    if (version.startsWith(QLatin1Char('V'), Qt::CaseInsensitive))
        version.remove(0, 1);
    return version.trimmed().toLower();
}

} // namespace

InstrumentIdentity InstrumentIdentity::Parse(const QByteArray &reply)
{
    // Only the first four fields matter; a flood of commas splits no further.
    const QList<QByteArray> fields = reply.left(16 * 1024).split(',').mid(0, 4);
    InstrumentIdentity identity;
    identity.maker = Field(fields, 0);
    identity.model = Field(fields, 1);
    identity.serial = Field(fields, 2);
    identity.firmware = Field(fields, 3);
    return identity;
}

QString InstrumentIdentity::Printable(const QString &field)
{
    QString out;
    out.reserve(field.size());
    for (const QChar c : field) {
        const ushort u = c.unicode();
        // Doubling the backslash keeps escapes unambiguous: an ESC character prints as \x1b, the
        // four typed characters \x1b as \\x1b.
        if (u == '\\')
            out += QStringLiteral("\\\\");
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

bool InstrumentIdentity::SameVersion(const QString &firmware, const QString &releaseVersion)
{
    const QString a = NormalisedVersion(firmware);
    // An empty firmware field matches nothing, not even an empty release version.
    return !a.isEmpty() && a == NormalisedVersion(releaseVersion);
}
