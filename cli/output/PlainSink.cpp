/*
 * Prints events as plain text lines, choosing the error or the normal device for each. Write thins
 * out progress using the file name and the tenth last shown, and Line puts the instrument's prefix
 * before whatever is printed.
 */
#include "cli/output/PlainSink.h"

#include "cli/output/HumanText.h"

#include <QFileDevice>
#include <QIODevice>

void WriteLine(QIODevice &device, const QString &text)
{
    device.write((text + QLatin1Char('\n')).toUtf8());
    if (auto *file = qobject_cast<QFileDevice *>(&device))
        file->flush();
}

void WritePrefixedLines(QIODevice &device, const QString &prefix, const QString &text)
{
    if (prefix.isEmpty()) {
        WriteLine(device, text);
        return;
    }
    // Each line gets the prefix, so "a\nb" with "[X] " becomes "[X] a" and "[X] b", sent in one
    // write.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line.prepend(prefix);
    WriteLine(device, lines.join(QLatin1Char('\n')));
}

PlainSink::PlainSink(QIODevice &out, QIODevice &err)
    : m_out(out)
    , m_err(err)
{
}

void PlainSink::SetInstrument(const QString &instrument)
{
    m_prefix = QStringLiteral("[%1] ").arg(HumanText::OneLine(instrument));
}

void PlainSink::Line(QIODevice &device, const QString &text)
{
    WritePrefixedLines(device, m_prefix, text);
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
        if (event.file.name != m_progressFile) {
            m_progressFile = event.file.name;
            m_shownTenths = 0;
        }
        const int tenths = HumanText::PercentValue(event.fileBytes, event.fileSize) / 10;
        // Tenths only rise within a file: 9% prints nothing, 10% prints, 19% does not, and a jump
        // to 45% prints once. The resets above let a restarted file report again.
        if (tenths <= m_shownTenths)
            return;
        m_shownTenths = tenths;
        break;
    }
    case CliEventType::Result:
        if (event.error)
            Line(m_err, QStringLiteral("tavrin-update: ") + HumanText::ErrorText(event));
        if (!event.transcript.isEmpty())
            Line(m_out, HumanText::TranscriptLine(event));
        // The outcome comes last, after any error and transcript path.
        Line(m_out, HumanText::Lines(event));
        return;
    default:
        break;
    }
    Line(HumanText::IsError(event) ? m_err : m_out, HumanText::Lines(event));
}
