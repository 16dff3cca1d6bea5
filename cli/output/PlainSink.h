#pragma once
#include "cli/output/EventSink.h"

#include <QString>

class QIODevice;

// One line per event for a stdout that is not a terminal (a log file, a
// pipe): progress only at every tenth of a file, and never a control
// character. Errors go to stderr.
class PlainSink : public EventSink
{
public:
    PlainSink(QIODevice &out, QIODevice &err);

    // One of several instruments: each line starts with "[instrument] ".
    void SetInstrument(const QString &instrument);

protected:
    void Write(const CliEvent &event) override;

private:
    void Line(QIODevice &device, const QString &text);

    QIODevice &m_out;
    QString m_prefix;
    QIODevice &m_err;
    QString m_progressFile;
    int m_shownTenths = 0; // of m_progressFile
};

// Writes text and a newline to device and flushes it; for the sinks.
void WriteLine(QIODevice &device, const QString &text);
// The same with prefix before each of the text's lines.
void WritePrefixedLines(QIODevice &device, const QString &prefix, const QString &text);
