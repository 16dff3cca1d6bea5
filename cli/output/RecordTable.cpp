/*
 * Collects rows of text and prints them in one of four formats. ChooseMode picks the format from
 * the options and the kind of stdout; Write then builds the whole output as one string and sends
 * it in a single write. Rows are read by position against the keys, so a missing trailing value
 * counts as empty and values beyond the last key are ignored.
 */
#include "cli/output/RecordTable.h"

#include "cli/output/HumanText.h"
#include "cli/output/JsonSink.h"
#include "cli/output/TextTable.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>

RecordTable::Mode RecordTable::ChooseMode(bool json, bool csv, bool stdoutIsTerminal)
{
    // JSON wins over CSV when both are asked for, and either wins over the terminal check.
    if (json)
        return Mode::Json;
    if (csv)
        return Mode::Csv;
    return stdoutIsTerminal ? Mode::Table : Mode::Plain;
}

RecordTable::RecordTable(QString event, QStringList keys, QStringList headers)
    : m_event(std::move(event))
    , m_keys(std::move(keys))
    , m_headers(std::move(headers))
{
}

QString RecordTable::CsvCell(QString value)
{
    // The apostrophe goes in before the quoting is decided, so it ends up inside the quotes:
    // =A1,B1 becomes "'=A1,B1". A quote within a value is doubled.
    if (!value.isEmpty() && QStringLiteral("=+@\t\r").contains(value.at(0)))
        value.prepend(QLatin1Char('\''));
    if (value.contains(QLatin1Char('"')) || value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('\n'))
        || value.contains(QLatin1Char('\r')))
        return QLatin1Char('"') + value.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return value;
}

void RecordTable::Write(QIODevice &out, Mode mode) const
{
    QString text;
    switch (mode) {
    case Mode::Json:
        for (const QStringList &row : m_rows) {
            // These objects carry no time. A key named "schema" or "event" would replace the tag
            // set here.
            QJsonObject object{{QStringLiteral("schema"), JsonSink::kSchema}, {QStringLiteral("event"), m_event}};
            for (qsizetype i = 0; i < m_keys.size(); ++i) {
                const QString value = row.value(i);
                object.insert(m_keys.at(i), value.isEmpty() ? QJsonValue() : QJsonValue(value));
            }
            text += QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
        }
        break;
    case Mode::Csv: {
        QStringList cells;
        for (const QString &key : m_keys)
            cells << CsvCell(key);
        text += cells.join(QLatin1Char(',')) + QStringLiteral("\r\n");
        for (const QStringList &row : m_rows) {
            cells.clear();
            for (qsizetype i = 0; i < m_keys.size(); ++i)
                cells << CsvCell(row.value(i));
            text += cells.join(QLatin1Char(',')) + QStringLiteral("\r\n");
        }
        break;
    }
    case Mode::Plain:
        text += m_keys.join(QLatin1Char('\t')) + QLatin1Char('\n');
        for (const QStringList &row : m_rows) {
            QStringList cells;
            // A tab separates the cells here, so none may remain inside a value.
            for (qsizetype i = 0; i < m_keys.size(); ++i)
                cells << HumanText::OneLine(row.value(i)).replace(QLatin1Char('\t'), QLatin1Char(' '));
            text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
        }
        break;
    case Mode::Table: {
        // A negative count means no limit, and a count above the number of keys is cut to it: 9
        // with 4 keys shows 4.
        const qsizetype columns = m_tableColumns < 0 ? m_keys.size() : std::min(m_tableColumns, m_keys.size());
        QList<QStringList> lines{m_headers.mid(0, columns)};
        for (const QStringList &row : m_rows) {
            QStringList cells;
            for (qsizetype i = 0; i < columns; ++i) {
                const QString value = HumanText::OneLine(row.value(i));
                // The dash keeps an empty cell visible in the aligned columns.
                cells << (value.isEmpty() ? QStringLiteral("-") : value);
            }
            lines << cells;
        }
        text += TextTable::Align(lines);
        break;
    }
    }
    out.write(text.toUtf8());
}
