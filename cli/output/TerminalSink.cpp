/*
 * Shows events as scrolling lines above one live progress line. Write takes the live line off the
 * screen before printing and draws it again afterwards; m_live keeps its text meanwhile, and
 * m_liveShown tells whether it is on the screen now.
 */
#include "cli/output/TerminalSink.h"

#include "cli/output/HumanText.h"
#include "cli/output/PlainSink.h"

#include <QFileDevice>
#include <QIODevice>

namespace {

constexpr char kClearLine[] = "\r\033[K";

void Flush(QIODevice &device)
{
    if (auto *file = qobject_cast<QFileDevice *>(&device))
        file->flush();
}

} // namespace

TerminalSink::TerminalSink(QIODevice &out, QIODevice &err, int width)
    : m_out(out)
    , m_err(err)
    , m_width(width > 10 ? width : 80)
{
}

QString TerminalSink::LiveLine(const CliEvent &e, int width)
{
    // The arguments are filled in together in one pass, so a "%2" inside a file name stays as it
    // is.
    QString line = QStringLiteral("%1  %2  | entire %3  | %4  | %5 left")
                       .arg(HumanText::OneLine(e.file.name), HumanText::Percent(e.fileBytes, e.fileSize),
                            HumanText::Percent(e.totalBytes, e.totalSize), HumanText::Rate(e.rate),
                            HumanText::TimeLeft(e.secondsLeft));
    // A line that wraps could no longer be redrawn with CR.
    if (line.size() > width - 1)
        line.truncate(width - 1);
    return line;
}

void TerminalSink::ClearLive()
{
    if (!m_liveShown)
        return;
    m_out.write(kClearLine);
    // Flushed before anything goes to the other device, so an error line does not land on the live
    // line.
    Flush(m_out);
    m_liveShown = false;
}

void TerminalSink::DrawLive()
{
    if (m_live.isEmpty())
        return;
    m_out.write(kClearLine);
    m_out.write(m_live.toUtf8());
    Flush(m_out);
    m_liveShown = true;
}

void TerminalSink::Write(const CliEvent &event)
{
    if (event.type == CliEventType::Progress) {
        const QString line = LiveLine(event, m_width);
        // The same text is drawn again only if it had been cleared.
        if (line == m_live && m_liveShown)
            return;
        m_live = line;
        DrawLive();
        return;
    }
    ClearLive();
    if (event.type == CliEventType::Result) {
        m_live.clear();
        if (event.error)
            WriteLine(m_err, QStringLiteral("tavrin-update: ") + HumanText::ErrorText(event));
        if (!event.transcript.isEmpty())
            WriteLine(m_out, HumanText::TranscriptLine(event));
        WriteLine(m_out, HumanText::Lines(event));
        return;
    }
    if (event.type == CliEventType::Stall)
        m_live.clear(); // the attempt has ended; its figures no longer hold
    WriteLine(HumanText::IsError(event) ? m_err : m_out, HumanText::Lines(event));
    // Draws nothing after a stall, as m_live is then empty.
    DrawLive();
}
