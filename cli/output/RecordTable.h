#pragma once
#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;

// Rows of named fields printed the four ways the command line knows: an
// aligned table (stdout is a terminal), plain tab-separated lines with a
// header (it is not), JSON Lines (--json, one object per row tagged with the
// event name) or CSV (--csv). Texts are shown on one line with control
// characters escaped; CSV cells that a spreadsheet would run as a formula are
// quoted with a leading apostrophe.
class RecordTable
{
public:
    enum class Mode { Table, Plain, Json, Csv };

    static Mode ChooseMode(bool json, bool csv, bool stdoutIsTerminal);

    RecordTable(QString event, QStringList keys, QStringList headers);
    // The table shows only the first count fields (the others are too wide for it).
    void SetTableColumns(qsizetype count) { m_tableColumns = count; }
    void Add(QStringList values) { m_rows << std::move(values); } // in the order of the keys; "" for none
    void Write(QIODevice &out, Mode mode) const;

    static QString CsvCell(QString value);

private:
    QString m_event;
    QStringList m_keys;
    QStringList m_headers;
    QList<QStringList> m_rows;
    qsizetype m_tableColumns = -1;
};
