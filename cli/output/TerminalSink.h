#pragma once
#include "cli/output/EventSink.h"

#include <QString>

class QIODevice;

// The display for a terminal: the status texts and events scroll as lines,
// and below them one live line (file, file %, entire update %, rate, time
// left) is redrawn in place with CR and erase-line. Only for a stdout that is
// a terminal. Errors go to stderr, with the live line cleared first.
class TerminalSink : public EventSink
{
public:
    TerminalSink(QIODevice &out, QIODevice &err, int width);

    // The live line for a progress event, cut to width - 1 columns.
    static QString LiveLine(const CliEvent &progress, int width);

protected:
    void Write(const CliEvent &event) override;

private:
    void ClearLive();
    void DrawLive();

    QIODevice &m_out;
    QIODevice &m_err;
    int m_width;
    QString m_live;     // the live line's text; empty when none
    bool m_liveShown = false;
};
