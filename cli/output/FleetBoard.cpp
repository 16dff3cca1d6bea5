/*
 * Keeps a block of live lines at the bottom of a terminal by moving the cursor up over it, erasing
 * it and writing it anew. m_shown holds how many lines the last Draw() wrote, and Clear() goes up
 * by that many. Text meant to scroll must therefore go out between Clear() and Draw(). Callers
 * hold indexes into m_lines, so a retired line is only marked and stays in the list.
 */
#include "cli/output/FleetBoard.h"

#include "cli/output/HumanText.h"
#include "cli/output/PlainSink.h"

#include <QFileDevice>
#include <QIODevice>

#include <algorithm>

// Nothing is drawn yet; the block appears with the first event, state change, footer or Add(). A
// width of 20 or less counts as 80, which keeps the cuts to m_width - 1 well above zero.
FleetBoard::FleetBoard(QIODevice &out, QIODevice &err, int width, const QStringList &instruments)
    : m_out(out)
    , m_err(err)
    , m_width(width > 20 ? width : 80)
{
    for (const QString &instrument : instruments) {
        Line line;
        line.instrument = HumanText::OneLine(instrument);
        line.state = QStringLiteral("waiting");
        m_instrumentWidth = std::max<int>(m_instrumentWidth, int(line.instrument.size()));
        m_lines.append(line);
    }
}

int FleetBoard::Add(const QString &instrument)
{
    Line line;
    line.instrument = HumanText::OneLine(instrument);
    line.state = QStringLiteral("waiting");
    m_instrumentWidth = std::max<int>(m_instrumentWidth, int(line.instrument.size()));
    m_lines.append(line);
    Clear();
    Draw();
    return int(m_lines.size()) - 1;
}

void FleetBoard::Retire(int index)
{
    if (index < 0 || index >= m_lines.size() || m_lines.at(index).retired)
        return;
    // With the block gone, the row lands where the block began and scrolls away as ordinary text.
    // It is flagged before Draw(), which would otherwise show it a second time.
    Clear();
    WriteLine(m_out, Row(index));
    m_lines[index].retired = true;
    Draw();
}

void FleetBoard::SetFooter(const QString &text)
{
    m_footer = HumanText::OneLine(text);
    Clear();
    Draw();
}

QString FleetBoard::Format(const Line &l) const
{
    // A negative width aligns left, a positive one right. The header goes through the same format,
    // so its titles stand over their columns.
    QString text = QStringLiteral("%1  %2  %3  %4  %5  %6")
                       .arg(l.instrument, -m_instrumentWidth)
                       .arg(l.model, -8)
                       .arg(l.file, -16)
                       .arg(l.percent, 4)
                       .arg(l.left, 8)
                       .arg(l.state);
    // A line that wraps could no longer be redrawn in place.
    if (text.size() > m_width - 1)
        text.truncate(m_width - 1);
    return text.trimmed();
}

QString FleetBoard::Header() const
{
    Line header{QStringLiteral("INSTRUMENT"), QStringLiteral("MODEL"), QStringLiteral("FILE"), QStringLiteral("%"),
                QStringLiteral("LEFT"), QStringLiteral("STATE")};
    return Format(header);
}

QString FleetBoard::Row(int index) const
{
    return Format(m_lines.at(index));
}

void FleetBoard::Clear()
{
    if (m_shown == 0)
        return;
    // With three lines shown this goes up three lines, returns to the first column and erases from
    // there to the end of the screen.
    m_out.write(QStringLiteral("\033[%1A\r\033[J").arg(m_shown).toUtf8());
    m_shown = 0;
}

void FleetBoard::Draw()
{
    QString block;
    int shown = 0;
    for (int i = 0; i < m_lines.size(); ++i) {
        if (m_lines.at(i).retired)
            continue;
        block += Row(i) + QLatin1Char('\n');
        ++shown;
    }
    if (shown > 0) {
        block.prepend(Header() + QLatin1Char('\n'));
        ++shown;
    }
    if (!m_footer.isEmpty()) {
        block += m_footer.left(m_width - 1) + QLatin1Char('\n');
        ++shown;
    }
    m_out.write(block.toUtf8());
    if (auto *file = qobject_cast<QFileDevice *>(&m_out))
        file->flush();
    m_shown = shown;
}

void FleetBoard::Event(int index, const CliEvent &e)
{
    if (index < 0 || index >= m_lines.size())
        return;
    Line &line = m_lines[index];
    switch (e.type) {
    case CliEventType::Progress:
        line.file = HumanText::OneLine(e.file.name);
        line.percent = HumanText::Percent(e.totalBytes, e.totalSize);
        line.left = HumanText::TimeLeft(e.secondsLeft);
        // Progress only redraws the block; a scrolled line for each step would flood the terminal.
        Clear();
        Draw();
        return;
    case CliEventType::Model:
        line.model = HumanText::OneLine(e.model);
        break;
    case CliEventType::FileStarted:
    case CliEventType::FileDone:
        line.file = HumanText::OneLine(e.file.name);
        break;
    case CliEventType::Stall:
        line.state = QStringLiteral("stalled");
        break;
    case CliEventType::Status:
        // After a stall, "Update in progress..." again: the instrument has come back.
        if (line.state == QLatin1String("stalled"))
            line.state = QStringLiteral("running");
        break;
    case CliEventType::Connected:
        line.state = QStringLiteral("running");
        break;
    default:
        break;
    }
    Clear();
    // A result gets no scrolled line: FleetOutput::Ended() has already put its outcome into the
    // state column.
    if (e.type != CliEventType::Result)
        WritePrefixedLines(HumanText::IsError(e) ? m_err : m_out, QStringLiteral("[%1] ").arg(line.instrument),
                           HumanText::Lines(e));
    Draw();
}

void FleetBoard::SetState(int index, const QString &state)
{
    if (index < 0 || index >= m_lines.size())
        return;
    m_lines[index].state = state;
    // Once the state moves on from waiting, an old time left no longer applies; the percentage
    // stays as last reported.
    if (state != QLatin1String("waiting"))
        m_lines[index].left.clear();
    Clear();
    Draw();
}

void FleetBoard::Close()
{
    Clear();
}
