#pragma once
#include <QByteArray>
#include <QString>

// What an instrument says of itself in its "*IDN?" reply: maker, model,
// serial number and firmware version, the usual four comma-separated fields.
// The reply is untrusted: fields missing or extra are tolerated, each field is
// cut to a bounded length, and Printable() escapes control characters for
// anywhere a field is shown or stored. The model check keeps its own rule
// (InstrumentDialogue::ModelField); model here is the same field.
struct InstrumentIdentity
{
    static constexpr int kMaxFieldChars = 128;

    QString maker;
    QString model;
    QString serial;
    QString firmware;

    static InstrumentIdentity Parse(const QByteArray &reply);

    bool IsEmpty() const { return maker.isEmpty() && model.isEmpty() && serial.isEmpty() && firmware.isEmpty(); }
    bool operator==(const InstrumentIdentity &other) const = default;

    // A field made safe to print on one line: control characters, DEL and
    // backslash as \xNN escapes (a backslash as "\\"); already bounded by Parse.
    static QString Printable(const QString &field);

    // Whether a firmware field names this release version: compared trimmed,
    // without regard to case and to a leading "V".
    static bool SameVersion(const QString &firmware, const QString &releaseVersion);
};
