#pragma once
#include <QString>

#include <array>
#include <optional>

// The four fields of an IPv4 address as an operator enters them: each holds up
// to three digits, and a blank field reads 0. The dotted form is always four
// decimal numbers, so "192.168" means 192.168.0.0 and never a resolver's short
// form, and "010" means 10, never octal 8.
class Ipv4Fields
{
public:
    static constexpr int Count = 4;
    static constexpr int MaxDigits = 3;
    static constexpr int MaxValue = 255;

    Ipv4Fields() = default;

    // Spreads a dotted text over the fields from the first one: digits and
    // dots only (blanks around the whole are ignored), at most four fields of
    // at most three digits. Fields left out stay blank. Anything else: none.
    static std::optional<Ipv4Fields> Parse(const QString &text);
    // True for the text one field may hold: up to three digits.
    static bool IsFieldText(const QString &text);

    const QString &Field(int k) const { return m_fields[std::size_t(k)]; }
    void SetField(int k, const QString &text) { m_fields[std::size_t(k)] = text; }
    int Value(int k) const; // a blank field reads 0
    bool IsBlank() const;   // every field blank
    // The first field above 255, or -1 when the address is valid.
    int FirstInvalid() const;
    // "a.b.c.d" from the fields' values; blanks read 0.
    QString Dotted() const;

private:
    std::array<QString, Count> m_fields;
};
