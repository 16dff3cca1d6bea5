/*
 * Translates the engine's callbacks into sink events and turns the first final result into an exit
 * status. Events pass through Emit and the end through EndWith; they share m_ended, so nothing is
 * emitted from here once the end is reported. The callbacks build on one another: the identity,
 * image and error text kept from earlier calls are used by StartEnded, and the file kept by
 * FileStarted is used by ProgressMade. StartEnded also sets m_transferring, which lets progress
 * through and decides how Finished rates a link error.
 */
#include "cli/runs/ConsoleFace.h"

#include "cli/output/PlanEvent.h"
#include "cli/output/EventSink.h"
#include "cli/ExitCodes.h"
#include "cli/output/HumanText.h"
#include "release/Release.h"
#include "release/ReleaseVersion.h"
#include "session/UpdateTexts.h"

namespace {

// The dialog pads some of its texts with blanks; a script's reader gets them without.
QString Trimmed(const QString &text)
{
    return text.trimmed();
}

} // namespace

ConsoleFace::ConsoleFace(EventSink &sink, UpdateRoad road, QString packageFolder,
                         bool dryRun, End end)
    : m_sink(sink)
    , m_road(road)
    , m_strPackageFolder(std::move(packageFolder))
    , m_dryRun(dryRun)
    , m_end(std::move(end))
{
}

// The switch has no default, so a compiler that warns about unhandled enumerators will point here
// when a result is added; the last return covers values outside the enumeration.
int ConsoleFace::ExitCodeFor(UpdateResult result, bool inStart)
{
    switch (result) {
    case UpdateResult::Succeeded:
    case UpdateResult::AlreadyCurrent: return ExitUpdated;
    case UpdateResult::VersionMismatch: return ExitVersionMismatch;
    case UpdateResult::NoReturn: return ExitNoReturn;
    case UpdateResult::Stopped: return ExitInterrupted;
    case UpdateResult::NotConnected:
    case UpdateResult::HardwareIdFailed: return ExitUnreachable;
    case UpdateResult::Incompatible: return ExitIncompatible;
    case UpdateResult::PackageIncomplete:
    case UpdateResult::ReleaseDamaged: return ExitUsage;
    // The same link error means two things: before the transfer the instrument was not reached,
    // afterwards an update under way has failed.
    case UpdateResult::LinkError: return inStart ? ExitUnreachable : ExitFailed;
    case UpdateResult::UnexpectedError:
    case UpdateResult::TransferFailed: return ExitFailed;
    }
    return ExitFailed;
}

void ConsoleFace::Emit(const CliEvent &event)
{
    if (!m_ended)
        m_sink.Emit(event);
}

void ConsoleFace::EndWith(int exitCode, const QString &error)
{
    if (m_ended)
        return;
    // Set before the callback runs, so that a second end arriving from within it is ignored.
    m_ended = true;
    if (m_end)
        m_end(exitCode, Trimmed(error));
}

// ---- the command dialogue ----------------------------------------------------

void ConsoleFace::LinkOpened(const QString &target)
{
    Emit(CliEvent::Connected(m_road == UpdateRoad::Serial ? QStringLiteral("serial") : QStringLiteral("lan"), target));
}

void ConsoleFace::IdentityRead(const InstrumentIdentity &identity)
{
    // Kept even when empty; StartEnded compares its firmware with the release and may name its
    // serial number.
    m_identity = identity;
    if (!identity.model.isEmpty())
        Emit(CliEvent::Model(identity.model));
    if (!identity.IsEmpty())
        Emit(CliEvent::Identity(identity.maker, identity.model, identity.serial, identity.firmware));
}

void ConsoleFace::ImageChosen(const QString &hardwareId, const QString &image)
{
    m_strImage = image;
    Emit(CliEvent::ImageChosen(hardwareId, image));
}

void ConsoleFace::StatusChanged(const UpdateStatus &status)
{
    // A refused login and a history that cannot be written are problems to
    // report, each time; the rest is the status line.
    if (status.kind == UpdateStatus::LoginRefused || status.kind == UpdateStatus::HistoryFailed) {
        Emit(CliEvent::Message(Trimmed(status.text), true));
        return;
    }
    // The comparison uses the untrimmed text, and an empty status is remembered without being
    // emitted. The same text is therefore dropped when repeated directly, but emitted again after
    // a blank one.
    if (status.text == m_strInfo)
        return;
    m_strInfo = status.text;
    if (!status.text.isEmpty())
        Emit(CliEvent::Status(Trimmed(status.text)));
}

// Each kind handled here gives its reply before returning, after its event is emitted. Only
// Confirm is answered No; the others merely need acknowledging.
void ConsoleFace::Asked(const UpdateQuestion &question, std::shared_ptr<FaceReply> reply)
{
    switch (question.kind) {
    case UpdateQuestion::Stall:
        // The engine drops the attempt and waits for the instrument to fetch again.
        Emit(CliEvent::Stall(Trimmed(question.text)));
        // With no file name, ProgressMade drops late figures of the abandoned attempt until the
        // next FileStarted.
        m_strFile.clear();
        m_strInfo.clear(); // the next attempt's status is its own
        Emit(CliEvent::FreshAttempt(QStringLiteral("Waiting for the instrument to fetch the files again")));
        reply->Give(FaceReply::Ok);
        break;
    case UpdateQuestion::Error:
    case UpdateQuestion::Incompatible:
        // Kept because StartEnded receives only a result; this text becomes the error it reports.
        m_strError = question.text;
        Emit(CliEvent::Message(Trimmed(question.text), true));
        reply->Give(FaceReply::Ok);
        break;
    case UpdateQuestion::Success:
        Emit(CliEvent::Message(Trimmed(question.text), false));
        reply->Give(FaceReply::Ok);
        break;
    case UpdateQuestion::Confirm:
        // A question nobody can see is a no.
        Emit(CliEvent::Question(Trimmed(question.text), false));
        reply->Give(FaceReply::No);
        break;
    }
}

// Three ways out: an instrument already current or a failed start ends the run here, a dry run
// emits its plan, and a real run opens the way for progress. A dry run does not report its end
// here, which leaves that to Finished.
void ConsoleFace::StartEnded(UpdateResult result)
{
    if (result == UpdateResult::AlreadyCurrent) {
        const QString release = ReleaseVersion(m_strPackageFolder);
        // Left alone by its firmware, or (a station) by its serial number.
        if (InstrumentIdentity::SameVersion(m_identity.firmware, release))
            Emit(CliEvent::Status(QStringLiteral("The instrument already runs %1: not updated")
                                      .arg(InstrumentIdentity::Printable(release))));
        else
            Emit(CliEvent::Status(QStringLiteral("The instrument %1 was updated earlier in this run: not updated again")
                                      .arg(InstrumentIdentity::Printable(m_identity.serial))));
        // The outcome must be set before EndWith, whose callback may write the final result to the
        // sink.
        m_sink.SetOutcome(QStringLiteral("current"));
        EndWith(ExitUpdated, QString());
        return;
    }
    if (result != UpdateResult::Succeeded) {
        EndWith(ExitCodeFor(result, true), m_strError);
        return;
    }
    if (m_dryRun) {
        // The files the engine has just checked, as they are now.
        const Release release = Release::Read(m_strPackageFolder, m_strImage);
        Emit(PlanEvent(release, m_strImage, UpdateCommandFor(m_strImage, m_road)));
        return;
    }
    m_transferring = true;
}

// ---- the transfer ------------------------------------------------------------

void ConsoleFace::FileStarted(const QString &name, qint64 size)
{
    // Name and size are replaced together, so ProgressMade never scales one file's progress by
    // another's size.
    m_strFile = name;
    m_fileSize = size;
    Emit(CliEvent::FileStarted(name, size));
}

void ConsoleFace::ProgressMade(const UpdateProgress &progress)
{
    if (m_strFile.isEmpty() || !m_transferring)
        return;
    // The bars may count the file otherwise than its size (the version file
    // reads full at 100 of 100): the file's figures are its own.
    qint64 fileBytes = progress.fileBytes;
    qint64 fileSize = progress.fileSize;
    if (m_fileSize >= 0 && fileSize > 0 && fileSize != m_fileSize) {
        // Scales the bar to the real size: for a file of 40 bytes, 50 of 100 becomes 50 * 40 / 100
        // = 20 of 40. A full or overfull bar gives exactly the file size.
        fileBytes = fileBytes >= fileSize ? m_fileSize : fileBytes * m_fileSize / fileSize;
        fileSize = m_fileSize;
    }
    Emit(CliEvent::Progress(m_strFile, fileBytes, fileSize, progress.totalBytes, progress.totalSize, progress.rate,
                            progress.secondsLeft));
}

void ConsoleFace::FileDone(const QString &name, qint64 size)
{
    Emit(CliEvent::FileDone(name, size));
}

void ConsoleFace::FreshAttempt()
{
    m_strFile.clear();
    Emit(CliEvent::FreshAttempt(QStringLiteral("The instrument started over: its files are fetched again")));
}

void ConsoleFace::Verified(const QString &firmware)
{
    Emit(CliEvent::Verified(firmware));
}

void ConsoleFace::Finished(UpdateResult result, const QString &error)
{
    // m_transferring is still false after a dry run or a start that did not succeed, so a link
    // error then counts as unreachable. A success carries no error text, whatever was passed in.
    EndWith(ExitCodeFor(result, !m_transferring), result == UpdateResult::Succeeded ? QString() : error);
}
