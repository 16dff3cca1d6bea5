#pragma once
#include "EventSink.h"

#include <QString>

class QIODevice;

// One line per event for a stdout that is not a terminal (a log file, a
// pipe): progress only at every tenth of a file, and never a control
// character. Errors go to stderr.
class PlainSink : public EventSink
{
public:
    PlainSink(QIODevice &out, QIODevice &err);

protected:
    void Write(const CliEvent &event) override;

private:
    QIODevice &m_out;
    QIODevice &m_err;
    QString m_progressFile;
    int m_shownTenths = 0; // of m_progressFile
};

// Writes text and a newline to device and flushes it; for the sinks.
void WriteLine(QIODevice &device, const QString &text);
