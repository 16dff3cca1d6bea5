#pragma once
#include "cli/output/EventSink.h"

#include <QJsonObject>
#include <QString>

class QIODevice;

// JSON Lines on stdout (--json): one object per event and nothing else, each
// with "schema" and "event"; the fields are documented in docs/cli-events.md
// and kept stable. Progress is passed on when a file's whole percent changes.
// Errors travel in the stream (message events, the result's "error").
class JsonSink : public EventSink
{
public:
    static constexpr int kSchema = 1;

    explicit JsonSink(QIODevice &out);

    // One of several instruments: every event carries "instrument", and its
    // end is an "instrument_result" (the run's one "result" comes after all).
    void SetInstrument(const QString &instrument) { m_instrument = instrument; }

    static QJsonObject ToJson(const CliEvent &event);
    // The fields every object has (schema, event, time), for the listings
    // (ports, discover) whose objects are not engine events.
    static QJsonObject Header(const QString &eventName);
    // One compact line, newline included. Besides what JSON requires, DEL,
    // C1 controls and U+2028/U+2029 are escaped too, so that no byte of the
    // line can act as a terminal control.
    static QByteArray Line(const QJsonObject &object);

protected:
    void Write(const CliEvent &event) override;

private:
    QIODevice &m_out;
    QString m_instrument;
    QString m_progressFile;
    int m_shownPercent = -1;
};
