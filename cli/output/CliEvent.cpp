/*
 * Builds the events that the commands hand to their output, and turns event types and exit codes
 * into the words shown for them. Each factory starts from a fresh CliEvent, sets its type and
 * fills the fields that type uses; the rest keep their defaults, so a reader has to look at the
 * type before the fields. Fields are shared between types: text holds a status, a reason, a
 * question or an error. Message and Result also run their text through SystemErrorWords, which
 * adds the system's own wording.
 */
#include "cli/output/CliEvent.h"

#include "cli/ExitCodes.h"
#include "instrument/InstrumentIdentity.h"

#include <QRegularExpression>

// Finds an error number at the end of a text and returns the system's words for it, or an empty
// string when there is none. On Linux a text ending in " ERROR #111" gives "connection refused".
QString SystemErrorWords(const QString &text)
{
    // The link's texts end in the system's error number (errno).
    static const QRegularExpression number(QStringLiteral(" ERROR #([1-9][0-9]{0,3})$"));
    // The pattern takes one to four digits without a leading zero, so "ERROR #0" does not match
    // and the number always fits an int. It is anchored to the end: a number in mid-text is not
    // taken.
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return QString();
    QString words = qt_error_string(match.captured(1).toInt());
    // A number the system has no words for, such as 9999, would only repeat itself as "Unknown
    // error 9999".
    if (words.isEmpty() || words.startsWith(QLatin1String("Unknown error")))
        return QString();
    // Lower case lets the words follow other text in a sentence. Indexing is valid here because an
    // empty string has already returned.
    words[0] = words.at(0).toLower();
    return words;
}

CliEvent CliEvent::Package(const QString &model, const QString &version, const QString &text,
                           const QString &folder)
{
    CliEvent e;
    e.type = CliEventType::Package;
    e.model = model;
    e.version = version;
    e.text = text;
    e.folder = folder;
    return e;
}

CliEvent CliEvent::PackageFile(const CliFile &file)
{
    CliEvent e;
    e.type = CliEventType::PackageFile;
    e.file = file;
    return e;
}

CliEvent CliEvent::ImageRange(int lowest, int highest, const QString &image, bool present)
{
    CliEvent e;
    e.type = CliEventType::ImageRange;
    e.lowest = lowest;
    e.highest = highest;
    e.image = image;
    // The presence flag lives in the file part, though the image's name is in e.image and
    // e.file.name stays unset.
    e.file.present = present;
    return e;
}

CliEvent CliEvent::Manifest(const QString &manifest, const QString &manifestSha256, const QString &file,
                            const QString &reason, const QString &signature, const QString &keyId,
                            const QString &comment)
{
    CliEvent e;
    e.type = CliEventType::Manifest;
    e.manifest = manifest;
    e.manifestSha256 = manifestSha256;
    // Here the file part carries only a name, and text the reason that goes with it; the
    // manifest's own name and digest have separate fields.
    e.file.name = file;
    e.text = reason;
    e.signature = signature;
    e.keyId = keyId;
    e.comment = comment;
    return e;
}

CliEvent CliEvent::Connected(const QString &road, const QString &target)
{
    CliEvent e;
    e.type = CliEventType::Connected;
    e.road = road;
    e.target = target;
    return e;
}

CliEvent CliEvent::Model(const QString &model)
{
    CliEvent e;
    e.type = CliEventType::Model;
    e.model = model;
    return e;
}

CliEvent CliEvent::Identity(const QString &maker, const QString &model, const QString &serial,
                            const QString &firmware)
{
    CliEvent e;
    e.type = CliEventType::Identity;
    // All four texts go through Printable here, so sinks get them already escaped and need not do
    // it again.
    e.maker = InstrumentIdentity::Printable(maker);
    e.model = InstrumentIdentity::Printable(model);
    e.serial = InstrumentIdentity::Printable(serial);
    e.firmware = InstrumentIdentity::Printable(firmware);
    return e;
}

CliEvent CliEvent::Verified(const QString &firmware)
{
    CliEvent e;
    e.type = CliEventType::Verified;
    // Escaped in the same way as in Identity, so the two firmware texts can be compared as shown.
    e.firmware = InstrumentIdentity::Printable(firmware);
    return e;
}

CliEvent CliEvent::ImageChosen(const QString &hardwareId, const QString &image)
{
    CliEvent e;
    e.type = CliEventType::ImageChosen;
    e.hardwareId = hardwareId;
    e.image = image;
    return e;
}

CliEvent CliEvent::Plan(const QString &model, const QString &image, const QList<CliFile> &files,
                        const QString &command)
{
    CliEvent e;
    e.type = CliEventType::Plan;
    e.model = model;
    e.image = image;
    e.files = files;
    e.command = command;
    return e;
}

CliEvent CliEvent::Status(const QString &text)
{
    CliEvent e;
    e.type = CliEventType::Status;
    e.text = text;
    return e;
}

CliEvent CliEvent::Question(const QString &text, bool answer)
{
    CliEvent e;
    e.type = CliEventType::Question;
    e.text = text;
    e.answer = answer;
    return e;
}

CliEvent CliEvent::Message(const QString &text, bool error)
{
    CliEvent e;
    e.type = CliEventType::Message;
    e.text = text;
    e.error = error;
    // Filled whatever the error flag says, so a plain message that ends in an error number gets
    // the words as well.
    e.systemError = SystemErrorWords(text);
    return e;
}

// A warning is a Message with a flag, not a type of its own: EventTypeName gives "message" for it,
// error stays false, and code that must tell them apart has to test the warning field.
CliEvent CliEvent::Warning(const QString &text)
{
    CliEvent e = Message(text, false);
    e.warning = true;
    return e;
}

CliEvent CliEvent::FileStarted(const QString &name, qint64 size)
{
    CliEvent e;
    e.type = CliEventType::FileStarted;
    e.file.name = name;
    e.file.size = size;
    return e;
}

CliEvent CliEvent::Progress(const QString &name, qint64 fileBytes, qint64 fileSize, qint64 totalBytes,
                            qint64 totalSize, double rate, qint64 secondsLeft)
{
    CliEvent e;
    e.type = CliEventType::Progress;
    e.file.name = name;
    // The size is stored twice, in the file part as FileStarted and FileDone do, and in fileSize
    // beside the byte counts. Keep both the same.
    e.file.size = fileSize;
    e.fileBytes = fileBytes;
    e.fileSize = fileSize;
    e.totalBytes = totalBytes;
    e.totalSize = totalSize;
    e.rate = rate;
    e.secondsLeft = secondsLeft;
    return e;
}

CliEvent CliEvent::FileDone(const QString &name, qint64 size)
{
    CliEvent e;
    e.type = CliEventType::FileDone;
    e.file.name = name;
    e.file.size = size;
    return e;
}

CliEvent CliEvent::Stall(const QString &text)
{
    CliEvent e;
    e.type = CliEventType::Stall;
    e.text = text;
    return e;
}

CliEvent CliEvent::FreshAttempt(const QString &text)
{
    CliEvent e;
    e.type = CliEventType::FreshAttempt;
    e.text = text;
    return e;
}

CliEvent CliEvent::Result(int exitCode, const QString &error, const QString &transcript)
{
    CliEvent e;
    e.type = CliEventType::Result;
    e.exitCode = exitCode;
    e.text = error;
    // The flag follows the text, not the exit code: a result with a failing code and no text has
    // error false, so success must be judged by exitCode.
    e.error = !error.isEmpty();
    e.systemError = SystemErrorWords(error);
    e.transcript = transcript;
    return e;
}

QString EventTypeName(CliEventType type)
{
    // There is no default case, so a compiler that checks switches over enums can point out a new
    // type without a name. A value outside the enum falls through to the empty string.
    switch (type) {
    case CliEventType::Package: return QStringLiteral("package");
    case CliEventType::PackageFile: return QStringLiteral("package_file");
    case CliEventType::ImageRange: return QStringLiteral("image_range");
    case CliEventType::Manifest: return QStringLiteral("manifest");
    case CliEventType::Connected: return QStringLiteral("connected");
    case CliEventType::Model: return QStringLiteral("model");
    case CliEventType::Identity: return QStringLiteral("identity");
    case CliEventType::Verified: return QStringLiteral("verified");
    case CliEventType::ImageChosen: return QStringLiteral("image_chosen");
    case CliEventType::Plan: return QStringLiteral("plan");
    case CliEventType::Status: return QStringLiteral("status");
    case CliEventType::Question: return QStringLiteral("question");
    case CliEventType::Message: return QStringLiteral("message");
    case CliEventType::FileStarted: return QStringLiteral("file_started");
    case CliEventType::Progress: return QStringLiteral("progress");
    case CliEventType::FileDone: return QStringLiteral("file_done");
    case CliEventType::Stall: return QStringLiteral("stall");
    case CliEventType::FreshAttempt: return QStringLiteral("fresh_attempt");
    case CliEventType::Result: return QStringLiteral("result");
    }
    return QString();
}

// Takes a plain int, so a code without a case here is not noticed at build time; it comes out as
// "error". A new exit code needs its own line.
QString OutcomeName(int exitCode)
{
    switch (exitCode) {
    case ExitUpdated: return QStringLiteral("ok");
    case ExitFailed: return QStringLiteral("failed");
    case ExitUsage: return QStringLiteral("bad_input");
    case ExitUnreachable: return QStringLiteral("unreachable");
    case ExitIncompatible: return QStringLiteral("incompatible");
    case ExitServer: return QStringLiteral("server");
    case ExitVersionMismatch: return QStringLiteral("version_mismatch");
    case ExitNoReturn: return QStringLiteral("no_return");
    case ExitInterrupted: return QStringLiteral("interrupted");
    // Not a process exit status like the cases above but a marker for an instrument whose turn
    // never came.
    case kNotStarted: return QStringLiteral("not started");
    default: return QStringLiteral("error");
    }
}

// An outcome set on the event wins over the one derived from the exit code. Result() leaves it
// empty, so ExitUsage gives "bad_input"; with outcome set to "current" the answer is "current",
// whatever the code.
QString OutcomeOf(const CliEvent &result)
{
    return result.outcome.isEmpty() ? OutcomeName(result.exitCode) : result.outcome;
}
