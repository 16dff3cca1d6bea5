#pragma once
#include <QList>
#include <QString>
#include <QStringList>

// Rows of fields shown two ways: a table with aligned columns and a header
// for a terminal, or one tab-separated line per row (no header) for scripts.
// Fields must already be safe to print (no control characters).
class TextTable
{
public:
    explicit TextTable(QStringList headers);

    void AddRow(const QStringList &fields);
    bool IsEmpty() const { return m_rows.isEmpty(); }

    // Empty fields show as "-" in the table and stay empty in the lines.
    QString Table() const;
    QString Lines() const;

    // The one way the command line aligns columns: every column but the last
    // padded to its widest cell plus two blanks, no blanks at a line's end,
    // each line ended by a line feed. Rows may be shorter than the first.
    static QString Align(const QList<QStringList> &rows);

private:
    QStringList m_headers;
    QList<QStringList> m_rows;
};
