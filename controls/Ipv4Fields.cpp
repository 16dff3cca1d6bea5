/*
 * Splits dotted text into digit strings and turns them into numbers only when asked, so blank
 * fields stay distinct from zeros.
 */
#include "controls/Ipv4Fields.h"

#include <QStringList>

#include <algorithm>

namespace {

bool IsDigits(const QString &text)
{
    // True for empty text as well, which lets 10..1 parse with a blank second field.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

bool Ipv4Fields::IsFieldText(const QString &text)
{
    return text.size() <= MaxDigits && IsDigits(text);
}

std::optional<Ipv4Fields> Ipv4Fields::Parse(const QString &text)
{
    // Empty text splits into one empty part, so it parses to four blank fields.
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() > Count)
        return std::nullopt;
    Ipv4Fields fields;
    for (int k = 0; k < parts.size(); ++k) {
        if (!IsFieldText(parts[k]))
            return std::nullopt;
        fields.SetField(k, parts[k]);
    }
    return fields;
}

int Ipv4Fields::Value(int k) const
{
    return Field(k).toInt(); // blank gives 0; at most three digits, no overflow
}

bool Ipv4Fields::IsBlank() const
{
    return std::all_of(m_fields.begin(), m_fields.end(), [](const QString &f) { return f.isEmpty(); });
}

int Ipv4Fields::FirstInvalid() const
{
    for (int k = 0; k < Count; ++k) {
        // Three digits allow up to 999, so the range is checked here and not while parsing.
        if (Value(k) > MaxValue)
            return k;
    }
    return -1;
}

QString Ipv4Fields::Dotted() const
{
    return QStringLiteral("%1.%2.%3.%4").arg(Value(0)).arg(Value(1)).arg(Value(2)).arg(Value(3));
}
