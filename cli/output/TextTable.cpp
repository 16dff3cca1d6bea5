/*
 * Stores rows cut or filled to the header's length and renders them on demand, either aligned
 * through Align or joined by tabs; placeholders go into copies, so the stored rows keep their
 * empty fields.
 */
#include "cli/output/TextTable.h"

#include <algorithm>

TextTable::TextTable(QStringList headers)
    : m_headers(std::move(headers))
{
}

void TextTable::AddRow(const QStringList &fields)
{
    // With three headers, a row of two fields gains an empty third and a row of four loses its
    // last.
    QStringList row = fields.mid(0, m_headers.size());
    while (row.size() < m_headers.size())
        row << QString();
    m_rows << row;
}

QString TextTable::Table() const
{
    QList<QStringList> shown{m_headers};
    for (QStringList row : m_rows) {
        for (QString &field : row) {
            if (field.isEmpty())
                field = QStringLiteral("-");
        }
        shown << row;
    }
    return Align(shown);
}

QString TextTable::Align(const QList<QStringList> &rows)
{
    QList<qsizetype> widths;
    for (const QStringList &row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row.at(c).size());
    }
    QString text;
    for (const QStringList &row : rows) {
        QString line;
        // If a column holds "ab" and "abcd", its width is 4 and "ab" is padded to 6.
        for (qsizetype c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row.at(c).leftJustified(widths[c] + 2) : row.at(c);
        // An empty last cell would leave the padding of the cell before it at the line's end.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        text += line + QLatin1Char('\n');
    }
    return text;
}

QString TextTable::Lines() const
{
    QString text;
    for (const QStringList &row : m_rows)
        text += row.join(QLatin1Char('\t')) + QLatin1Char('\n');
    return text;
}
