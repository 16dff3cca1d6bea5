#pragma once
#include "cli/output/CliEvent.h"

#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;

// The terminal display of several instruments at once: their events scroll
// as lines prefixed with the instrument, and below them a header and one
// live line per instrument (instrument, model, file, %, time left) are
// redrawn in place. Only for a stdout that is a terminal.
class FleetBoard
{
public:
    FleetBoard(QIODevice &out, QIODevice &err, int width, const QStringList &instruments);

    // One more instrument (a station's): its line joins the block; its index.
    int Add(const QString &instrument);
    // Its line leaves the block, written once above it as it stands (a
    // station's instrument that has ended).
    void Retire(int index);
    // A line below the instruments' (a station's running summary); "" none.
    void SetFooter(const QString &text);

    void Event(int index, const CliEvent &event);
    void SetState(int index, const QString &state); // "waiting", "ok", "failed", ...
    // Takes the live block off the screen (before the summary).
    void Close();

    // The live line of one instrument, cut to width - 1 columns.
    QString Row(int index) const;
    QString Header() const;

private:
    struct Line
    {
        QString instrument, model, file, percent, left, state;
        bool retired = false;
    };

    void Clear();
    void Draw();
    QString Format(const Line &line) const;

    QIODevice &m_out;
    QIODevice &m_err;
    const int m_width;
    QList<Line> m_lines;
    QString m_footer;
    int m_instrumentWidth = 10;
    int m_shown = 0; // lines of the block on the screen
};
