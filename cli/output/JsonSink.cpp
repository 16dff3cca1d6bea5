/*
 * Turns engine events into JSON objects, one per line. Write first drops progress that brings no
 * new whole percent, then lets ToJson build the object, adds the instrument's name when one is
 * set, and passes the result through Line for the final escaping. Header and Line are static and
 * need no sink, so other outputs can build their own records with the same leading fields. Between
 * events the sink remembers the file and percent it last wrote; a started file, a stall or a fresh
 * attempt resets both.
 */
#include "cli/output/JsonSink.h"

#include "cli/ExitCodes.h"
#include "cli/output/HumanText.h"
#include "cli/output/PlainSink.h"

#include <QFileDevice>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

namespace {

// A default QJsonValue is null, so a negative number, meaning unknown, reaches the reader as null,
// while 0 stays a real 0.
QJsonValue OptionalNumber(double value)
{
    return value < 0 ? QJsonValue() : QJsonValue(value);
}

QJsonObject FileObject(const CliFile &file)
{
    QJsonObject object{{QStringLiteral("name"), file.name}};
    // The size travels as a double, which holds whole numbers exactly up to 2^53. A negative size
    // becomes null.
    object.insert(QStringLiteral("size"), file.size < 0 ? QJsonValue() : QJsonValue(double(file.size)));
    return object;
}

} // namespace

JsonSink::JsonSink(QIODevice &out)
    : m_out(out)
{
}

QJsonObject JsonSink::ToJson(const CliEvent &e)
{
    // Qt's ISO format leaves the offset out for plain local time, so the time is first converted
    // to its own fixed offset: two hours ahead of UTC, the text ends in "+02:00".
    QJsonObject o{{QStringLiteral("schema"), kSchema},
                  {QStringLiteral("event"), EventTypeName(e.type)},
                  {QStringLiteral("time"), e.at.toOffsetFromUtc(e.at.offsetFromUtc()).toString(Qt::ISODateWithMs)}};
    switch (e.type) {
    case CliEventType::Package:
        // Null when the descriptor does not say (missing, empty, not text).
        o.insert(QStringLiteral("model"), e.model.isNull() ? QJsonValue() : QJsonValue(e.model));
        o.insert(QStringLiteral("version"), e.version.isNull() ? QJsonValue() : QJsonValue(e.version));
        o.insert(QStringLiteral("text"), e.text.isNull() ? QJsonValue() : QJsonValue(e.text));
        o.insert(QStringLiteral("release"), e.folder);
        break;
    case CliEventType::PackageFile: {
        const QJsonObject file = FileObject(e.file);
        // Name and size are copied to the top level of the event, not nested, so they stand beside
        // "present" and "sha256".
        for (auto it = file.begin(); it != file.end(); ++it)
            o.insert(it.key(), it.value());
        o.insert(QStringLiteral("present"), e.file.present);
        o.insert(QStringLiteral("sha256"), e.file.sha256.isEmpty() ? QJsonValue() : QJsonValue(e.file.sha256));
        break;
    }
    case CliEventType::ImageRange:
        // The limits of int mark an open end and are not real bounds: a lowest at the smallest int
        // with a highest of 7 gives "lowest":null and "highest":7.
        o.insert(QStringLiteral("lowest"), e.lowest == std::numeric_limits<int>::min() ? QJsonValue() : QJsonValue(e.lowest));
        o.insert(QStringLiteral("highest"), e.highest == std::numeric_limits<int>::max() ? QJsonValue() : QJsonValue(e.highest));
        o.insert(QStringLiteral("image"), e.image);
        o.insert(QStringLiteral("present"), e.file.present);
        break;
    case CliEventType::Manifest: {
        // Empty texts are written as null instead of being left out, so a manifest event has the
        // same keys whatever its outcome.
        auto optional = [](const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); };
        o.insert(QStringLiteral("manifest"), e.manifest);
        o.insert(QStringLiteral("sha256"), optional(e.manifestSha256));
        o.insert(QStringLiteral("file"), optional(e.file.name));
        o.insert(QStringLiteral("reason"), optional(e.text));
        o.insert(QStringLiteral("signature"), e.signature);
        o.insert(QStringLiteral("key_id"), optional(e.keyId));
        o.insert(QStringLiteral("comment"), optional(e.comment));
        break;
    }
    case CliEventType::Connected:
        o.insert(QStringLiteral("road"), e.road);
        o.insert(QStringLiteral("target"), e.target);
        break;
    case CliEventType::Model:
        o.insert(QStringLiteral("model"), e.model);
        break;
    case CliEventType::Identity:
        o.insert(QStringLiteral("maker"), e.maker);
        o.insert(QStringLiteral("model"), e.model);
        o.insert(QStringLiteral("serial"), e.serial);
        o.insert(QStringLiteral("firmware"), e.firmware);
        break;
    case CliEventType::Verified:
        o.insert(QStringLiteral("firmware"), e.firmware);
        break;
    case CliEventType::ImageChosen:
        o.insert(QStringLiteral("hardware_id"), e.hardwareId);
        o.insert(QStringLiteral("image"), e.image);
        break;
    case CliEventType::Plan: {
        QJsonArray files;
        // Only name and size go into a plan's file list; the other fields of CliFile are not
        // passed on.
        for (const CliFile &file : e.files)
            files.append(FileObject(file));
        o.insert(QStringLiteral("model"), e.model);
        o.insert(QStringLiteral("image"), e.image);
        o.insert(QStringLiteral("files"), files);
        o.insert(QStringLiteral("command"), e.command);
        break;
    }
    case CliEventType::Status:
    case CliEventType::Stall:
    case CliEventType::FreshAttempt:
        o.insert(QStringLiteral("text"), e.text);
        break;
    case CliEventType::Question:
        o.insert(QStringLiteral("text"), e.text);
        o.insert(QStringLiteral("answer"), e.answer ? QStringLiteral("yes") : QStringLiteral("no"));
        break;
    case CliEventType::Message:
        o.insert(QStringLiteral("text"), e.text);
        o.insert(QStringLiteral("system_error"), e.systemError.isEmpty() ? QJsonValue() : QJsonValue(e.systemError));
        // The error flag is tested first, so a message marked as both error and warning has the
        // level "error".
        o.insert(QStringLiteral("level"), e.error     ? QStringLiteral("error")
                                          : e.warning ? QStringLiteral("warning")
                                                      : QStringLiteral("info"));
        break;
    case CliEventType::FileStarted:
    case CliEventType::FileDone:
        o.insert(QStringLiteral("file"), e.file.name);
        o.insert(QStringLiteral("size"), double(e.file.size));
        break;
    case CliEventType::Progress:
        o.insert(QStringLiteral("file"), e.file.name);
        o.insert(QStringLiteral("file_bytes"), double(e.fileBytes));
        o.insert(QStringLiteral("file_size"), double(e.fileSize));
        o.insert(QStringLiteral("total_bytes"), double(e.totalBytes));
        o.insert(QStringLiteral("total_size"), double(e.totalSize));
        o.insert(QStringLiteral("rate"), OptionalNumber(e.rate));
        o.insert(QStringLiteral("seconds_left"), OptionalNumber(double(e.secondsLeft)));
        break;
    case CliEventType::Result:
        // kNotStarted is a marker inside the program and not an exit status, so readers get null
        // for it.
        o.insert(QStringLiteral("exit_code"), e.exitCode == kNotStarted ? QJsonValue() : QJsonValue(e.exitCode));
        o.insert(QStringLiteral("outcome"), OutcomeOf(e));
        // The text is an error only when the flag is set; without it this field is null even if
        // the event has a text.
        o.insert(QStringLiteral("error"), e.error ? QJsonValue(e.text) : QJsonValue());
        o.insert(QStringLiteral("system_error"), e.systemError.isEmpty() ? QJsonValue() : QJsonValue(e.systemError));
        o.insert(QStringLiteral("transcript"), e.transcript.isEmpty() ? QJsonValue() : QJsonValue(e.transcript));
        o.insert(QStringLiteral("transcript_error"),
                 e.transcriptError.isEmpty() ? QJsonValue() : QJsonValue(e.transcriptError));
        break;
    }
    return o;
}

QJsonObject JsonSink::Header(const QString &eventName)
{
    // Stamped with the current time, where ToJson uses the event's own; both write it in the same
    // format.
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("schema"), kSchema},
            {QStringLiteral("event"), eventName},
            {QStringLiteral("time"), now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs)}};
}

QByteArray JsonSink::Line(const QJsonObject &object)
{
    const QString compact = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    QString safe;
    safe.reserve(compact.size());
    for (QChar c : compact) {
        const char16_t u = c.unicode();
        // Only inside strings can these occur, where \uXXXX means the same.
        if ((u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            safe += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            safe += c;
    }
    return safe.toUtf8() + '\n';
}

void JsonSink::Write(const CliEvent &event)
{
    if (event.type == CliEventType::FileStarted || event.type == CliEventType::Stall
        || event.type == CliEventType::FreshAttempt) {
        m_progressFile.clear(); // a file started again reports from its start
        m_shownPercent = -1;
    } else if (event.type == CliEventType::Progress) {
        const int percent = HumanText::PercentValue(event.fileBytes, event.fileSize);
        if (event.file.name == m_progressFile && percent == m_shownPercent)
            return;
        m_progressFile = event.file.name;
        m_shownPercent = percent;
    }
    QJsonObject object = ToJson(event);
    // Must follow ToJson, because insert replaces the value of an existing key: that is how
    // "result" turns into "instrument_result".
    if (!m_instrument.isEmpty()) {
        object.insert(QStringLiteral("instrument"), m_instrument);
        if (event.type == CliEventType::Result)
            object.insert(QStringLiteral("event"), QStringLiteral("instrument_result"));
    }
    m_out.write(Line(object));
    // A QFileDevice may hold the line in its buffer, so it is flushed for a reader that follows
    // the stream. For other devices the cast gives null and nothing more is done.
    if (auto *file = qobject_cast<QFileDevice *>(&m_out))
        file->flush();
}
