/*
 * Turns events into text for people; it keeps no state and leaves the writing to its callers.
 * Lines() chooses the wording by event type and puts it together from the smaller helpers. Names
 * and message texts pass through OneLine() first, so a line break or control character inside them
 * cannot split a line or steer the terminal. The line breaks in the returned text are those that
 * Lines() and its helpers put between fields.
 */
#include "cli/output/HumanText.h"

#include "cli/ExitCodes.h"

#include <algorithm>
#include <limits>

namespace HumanText {

// Line breaks and tabs become one blank, and other control characters become visible codes. For
// example, "Done. ", a CR LF pair and "Next" give "Done. Next". Blanks at the start are kept.
QString OneLine(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u == '\r' || u == '\n' || u == '\t') {
            if (u == '\r' && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            // This also removes the blank added for a preceding break, so several breaks or tabs
            // in a row leave a single blank.
            while (out.endsWith(QLatin1Char(' ')))
                out.chop(1); // the blanks that end a message box's line
            out += QLatin1Char(' ');
        } else if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
            // An escape character comes out as the four visible characters \x1b, which a terminal
            // prints instead of obeying.
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else {
            out += text.at(i);
        }
    }
    // Message texts carry blanks at the end for the message box; not here.
    while (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out;
}

// The division rounds down, so 999 of 1000 gives 99, and 100 appears only when everything is done.
// A total of zero or less gives 0 instead of a division by zero, and the clamp holds counts that
// run past the total.
int PercentValue(qint64 done, qint64 total)
{
    if (total <= 0)
        return 0;
    return int(std::clamp<qint64>(done * 100 / total, 0, 100));
}

QString Percent(qint64 done, qint64 total)
{
    return QString::number(PercentValue(done, total)) + QLatin1Char('%');
}

// A negative rate means unknown and gives an empty string. The unit changes at 1024 and 1024 *
// 1024: 1023 gives "1023 B/s", 1536 gives "1.5 KiB/s" and 1572864 gives "1.5 MiB/s".
QString Rate(double bytesPerSecond)
{
    if (bytesPerSecond < 0)
        return QString();
    if (bytesPerSecond < 1024)
        return QStringLiteral("%1 B/s").arg(qRound(bytesPerSecond));
    if (bytesPerSecond < 1024 * 1024)
        return QStringLiteral("%1 KiB/s").arg(bytesPerSecond / 1024, 0, 'f', 1);
    return QStringLiteral("%1 MiB/s").arg(bytesPerSecond / (1024 * 1024), 0, 'f', 1);
}

QString TimeLeft(qint64 seconds)
{
    // The placeholder is as wide as a normal time, so columns do not shift when the time becomes
    // known. 3725 seconds gives 01:02:05; hours are not wrapped into days and may take more than
    // two digits.
    if (seconds < 0)
        return QStringLiteral("--:--:--");
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString Size(qint64 bytes)
{
    return QStringLiteral("%1 bytes").arg(bytes);
}

namespace {

// An end at the limit of int stands for an open range: INT_MIN to 4 reads "hardware id <= 4",
// while 5 to 9 reads "hardware id 5-9".
QString Range(int lowest, int highest)
{
    if (lowest == std::numeric_limits<int>::min())
        return QStringLiteral("hardware id <= %1").arg(highest);
    if (highest == std::numeric_limits<int>::max())
        return QStringLiteral("hardware id >= %1").arg(lowest);
    return QStringLiteral("hardware id %1-%2").arg(lowest).arg(highest);
}

QString PackageFileLine(const CliFile &file)
{
    // Tested before the checksum, because a missing file may have no checksum either and would
    // then be called unreadable.
    if (!file.present)
        return QStringLiteral("File     %1  missing").arg(OneLine(file.name));
    if (file.sha256.isEmpty())
        return QStringLiteral("File     %1  unreadable").arg(OneLine(file.name));
    return QStringLiteral("File     %1  %2  sha256 %3").arg(OneLine(file.name), Size(file.size), file.sha256);
}

// The event has one reason text for two lines. It goes to the manifest when that is damaged,
// otherwise to the signature, so an intact manifest with an invalid signature shows the reason
// after "invalid".
QString ManifestLines(const CliEvent &e)
{
    QString manifest = e.manifest == QLatin1String("absent") ? QStringLiteral("no manifest") : e.manifest;
    if (!e.manifestSha256.isEmpty() && e.manifest == QLatin1String("ok"))
        manifest += QStringLiteral("  sha256 ") + e.manifestSha256;
    if (e.manifest == QLatin1String("damaged") && !e.text.isEmpty())
        manifest += QStringLiteral(": ") + OneLine(e.text);
    QString signature = e.signature == QLatin1String("absent") ? QStringLiteral("not signed") : e.signature;
    if (!e.keyId.isEmpty())
        signature += QStringLiteral("  key ") + OneLine(e.keyId);
    if (!e.comment.isEmpty())
        signature += QStringLiteral("  \"%1\"").arg(OneLine(e.comment));
    if (e.manifest != QLatin1String("damaged") && !e.text.isEmpty())
        signature += QStringLiteral(": ") + OneLine(e.text);
    return QStringLiteral("Manifest %1\nSignature %2").arg(manifest, signature);
}

} // namespace

// Adds the system's words in brackets when there are any, as in "Connect ERROR #111 (connection
// refused)".
QString ErrorText(const CliEvent &event)
{
    const QString text = OneLine(event.text);
    return event.systemError.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, OneLine(event.systemError));
}

QString TranscriptLine(const CliEvent &result)
{
    QString line = QStringLiteral("Transcript: ") + OneLine(result.transcript);
    if (!result.transcriptError.isEmpty())
        line += QStringLiteral(" (incomplete: %1)").arg(OneLine(result.transcriptError));
    return line;
}

// Decides the stream: FleetBoard sends a text to its error device when this is true. Warnings
// count as errors here, although Lines() words them differently.
bool IsError(const CliEvent &event)
{
    return (event.type == CliEventType::Message && (event.error || event.warning))
        || (event.type == CliEventType::Result && event.error);
}

QString Lines(const CliEvent &e)
{
    switch (e.type) {
    case CliEventType::Package:
        // Passing all the texts in one arg() call replaces the markers in a single pass, so a "%2"
        // inside a folder name stays as it is. A null field shows a dash, while one that is set
        // but empty shows as blank.
        return QStringLiteral("Release  %1\nModel    %2\nVersion  %3\nText     %4")
            .arg(OneLine(e.folder), e.model.isNull() ? QStringLiteral("-") : OneLine(e.model),
                 e.version.isNull() ? QStringLiteral("-") : OneLine(e.version),
                 e.text.isNull() ? QStringLiteral("-") : OneLine(e.text));
    case CliEventType::PackageFile:
        return PackageFileLine(e.file);
    case CliEventType::ImageRange:
        return QStringLiteral("Image    %1: %2%3")
            .arg(Range(e.lowest, e.highest), OneLine(e.image),
                 e.file.present ? QString() : QStringLiteral(" (not in this release)"));
    case CliEventType::Manifest:
        return ManifestLines(e);
    case CliEventType::Connected:
        return QStringLiteral("Connected (%1) to %2").arg(OneLine(e.road), OneLine(e.target));
    case CliEventType::Model:
        return QStringLiteral("Instrument model: %1").arg(OneLine(e.model));
    case CliEventType::Identity: {
        auto field = [](const QString &text) { return text.isEmpty() ? QStringLiteral("-") : OneLine(text); };
        return QStringLiteral("Instrument %1 serial %2 firmware %3")
            .arg(field(e.model), field(e.serial), field(e.firmware));
    }
    case CliEventType::Verified:
        return QStringLiteral("Verified: the instrument came back running %1").arg(OneLine(e.firmware));
    case CliEventType::ImageChosen:
        return QStringLiteral("Hardware id %1: image %2").arg(OneLine(e.hardwareId), OneLine(e.image));
    case CliEventType::Plan: {
        // One line for the heading, one for each file and one for the command; the indented lines
        // carry their line break in front, so the text does not end with one.
        QString text = QStringLiteral("Plan for %1, image %2:").arg(OneLine(e.model), OneLine(e.image));
        for (const CliFile &file : e.files)
            text += QStringLiteral("\n  %1  %2").arg(OneLine(file.name), Size(file.size));
        return text + QStringLiteral("\n  command: %1").arg(OneLine(e.command));
    }
    case CliEventType::Status:
        return OneLine(e.text);
    case CliEventType::Question:
        return QStringLiteral("%1 %2").arg(OneLine(e.text), e.answer ? QStringLiteral("yes") : QStringLiteral("no"));
    case CliEventType::Message:
        // A warning gets its prefix but not the system's words, which only ErrorText() adds.
        return e.warning ? QStringLiteral("warning: ") + OneLine(e.text) : ErrorText(e);
    case CliEventType::FileStarted:
        return QStringLiteral("File %1 (%2)").arg(OneLine(e.file.name), Size(e.file.size));
    case CliEventType::Progress:
        return QStringLiteral("%1 %2 (entire update %3)")
            .arg(OneLine(e.file.name), Percent(e.fileBytes, e.fileSize), Percent(e.totalBytes, e.totalSize));
    case CliEventType::FileDone:
        return QStringLiteral("Done %1").arg(OneLine(e.file.name));
    case CliEventType::Stall:
        return QStringLiteral("Stall: %1").arg(OneLine(e.text));
    case CliEventType::FreshAttempt:
        return QStringLiteral("Fresh attempt: %1").arg(OneLine(e.text));
    case CliEventType::Result:
        // An instrument that never started has no exit code of its own to report, so the marker
        // value is kept out of the text.
        if (e.exitCode == kNotStarted)
            return QStringLiteral("Result: not started");
        // The outcome word is written for programs, so its underscores become blanks:
        // "no_instrument" with exit code 3 reads "Result: no instrument (exit 3)".
        return QStringLiteral("Result: %1 (exit %2)")
            .arg(OutcomeOf(e).replace(QLatin1Char('_'), QLatin1Char(' ')))
            .arg(e.exitCode);
    }
    // Every event type returns inside the switch. Leaving out a default case lets compilers warn
    // when a new type has no wording yet.
    return QString();
}

} // namespace HumanText
