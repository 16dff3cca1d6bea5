/*
 * Turns events into plain lines on one of two devices. The current file and the last tenth shown
 * for it are kept between calls to Write, and decide whether a progress event prints. Most events
 * share the last line, while a result has its own output and returns early.
 */
#include "PlainSink.h"

#include "HumanText.h"

#include <QFileDevice>
#include <QIODevice>

void WriteLine(QIODevice &device, const QString &text)
{
    device.write((text + QLatin1Char('\n')).toUtf8());
    // Only file devices have flush; for another kind, such as a buffer, the cast gives null.
    if (auto *file = qobject_cast<QFileDevice *>(&device))
        file->flush();
}

PlainSink::PlainSink(QIODevice &out, QIODevice &err)
    : m_out(out)
    , m_err(err)
{
}

void PlainSink::Write(const CliEvent &event)
{
    switch (event.type) {
    case CliEventType::FileStarted:
        m_progressFile = event.file.name;
        m_shownTenths = 0;
        break;
    case CliEventType::Stall:
    case CliEventType::FreshAttempt:
        m_progressFile.clear();
        m_shownTenths = 0;
        break;
    case CliEventType::Progress: {
        // Progress may name a new file without a FileStarted before it; counting then begins
        // again.
        if (event.file.name != m_progressFile) {
            m_progressFile = event.file.name;
            m_shownTenths = 0;
        }
        const int tenths = HumanText::PercentValue(event.fileBytes, event.fileSize) / 10;
        // 37% is tenth 3 and prints only if 2 or less was shown. Below 10% nothing prints.
        if (tenths <= m_shownTenths)
            return;
        m_shownTenths = tenths;
        break;
    }
    case CliEventType::Result:
        if (event.error)
            WriteLine(m_err, QStringLiteral("tavrin-update: ") + HumanText::OneLine(event.text));
        if (!event.transcript.isEmpty())
            WriteLine(m_out, QStringLiteral("Transcript: ") + HumanText::OneLine(event.transcript));
        WriteLine(m_out, HumanText::Lines(event));
        return;
    default:
        break;
    }
    WriteLine(HumanText::IsError(event) ? m_err : m_out, HumanText::Lines(event));
}
