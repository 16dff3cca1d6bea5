/*
 * Turns the events of an update into lines of one UpdateTranscript at a time, with m_lock held so
 * that calls may come from different threads. Open or OpenIfClosed creates the transcript, the
 * event methods write to it, and End adds the result and drops it. While none is open, most events
 * are discarded, but the chosen image, the digests and a limited number of peer requests are kept
 * for the next one.
 */
#include "session/TranscriptRecorder.h"

#include <utility>

namespace {
constexpr int kMaxPendingLines = 64;
} // namespace

TranscriptRecorder::TranscriptRecorder(Plan plan, UpdateTranscript::Clock clock)
    : m_plan(std::move(plan))
    , m_clock(std::move(clock))
    , m_image(m_plan.image)
{
}

QString TranscriptRecorder::OutcomeText(UpdateResult result)
{
    switch (result) {
    case UpdateResult::Succeeded: return QStringLiteral("succeeded");
    case UpdateResult::Stopped: return QStringLiteral("stopped");
    case UpdateResult::NotConnected:
    case UpdateResult::HardwareIdFailed: return QStringLiteral("not connected");
    case UpdateResult::Incompatible: return QStringLiteral("incompatible package");
    case UpdateResult::PackageIncomplete: return QStringLiteral("package incomplete");
    case UpdateResult::LinkError: return QStringLiteral("link error");
    case UpdateResult::UnexpectedError: return QStringLiteral("unexpected error");
    case UpdateResult::TransferFailed: return QStringLiteral("transfer failed");
    case UpdateResult::ReleaseDamaged: return QStringLiteral("release refused");
    case UpdateResult::AlreadyCurrent: return QStringLiteral("current");
    case UpdateResult::VersionMismatch: return QStringLiteral("version_mismatch");
    case UpdateResult::NoReturn: return QStringLiteral("no_return");
    }
    // Reached only by a value without a case above; leaving out a default lets the compiler warn
    // about an unhandled enumerator.
    return QStringLiteral("failed");
}

// The caller holds m_lock. The work is done on a local transcript that moves into m_transcript at
// the very end, so a failed attempt leaves the current transcript and the pending requests as they
// were.
bool TranscriptRecorder::OpenLocked(bool armed)
{
    auto transcript = std::make_unique<UpdateTranscript>(m_clock);
    const bool opened = m_plan.path.isEmpty() ? transcript->OpenNew(m_plan.folder, m_plan.road, m_plan.label)
                                              : transcript->OpenPath(m_plan.path);
    // Set even when opening failed. From then on OpenIfClosed does nothing and PeerRequest stops
    // queueing, so an armed transfer cannot reopen the one fixed path; an explicit Open still can.
    m_pathUsed = m_pathUsed || !m_plan.path.isEmpty();
    if (!opened) {
        m_error = transcript->ErrorString();
        return false;
    }
    for (const auto &setting : m_plan.settings)
        transcript->Settings(setting.first, setting.second);
    if (armed) {
        // No Start has checked the package for this transfer: it is read as it is now.
        transcript->Note(QStringLiteral("The instrument began a transfer on the armed road"));
        transcript->PackageCheck(Release::Read(m_plan.release.Folder(), m_image), m_image, &m_digests);
    }
    // Still before the first byte to the instrument: a transcript that
    // cannot hold its settings is not one.
    if (!transcript->WriteError().isEmpty()) {
        m_error = transcript->WriteError();
        return false;
    }
    // Attached after the check above, so a failure in the opening lines is told through m_error
    // and the return value, not through the handler.
    transcript->SetFailureHandler(m_plan.onWriteFailure);
    m_error.clear();
    m_path = transcript->Path();
    // A leftover m_info would swallow an equal first note, and a leftover m_lastError would be
    // given as the reason for this transcript's end.
    m_info.clear();
    m_lastError.clear();
    // The exchange empties the member, so no request lands in two transcripts.
    for (const QString &line : std::exchange(m_pendingPeer, {}))
        transcript->PeerRequest(line);
    // Covers digests that SetDigests received before this transcript existed.
    if (m_digests.computed)
        transcript->Release(m_digests);
    m_transcript = std::move(transcript);
    return true;
}

bool TranscriptRecorder::Open()
{
    std::lock_guard lock(m_lock);
    return OpenLocked(false);
}

// Calls during an open transcript change nothing. With a folder plan, the first call after End
// starts a new file, and a failed attempt is tried again by the next call; the failure shows only
// in Error().
void TranscriptRecorder::OpenIfClosed()
{
    std::lock_guard lock(m_lock);
    if (!m_transcript && !m_pathUsed)
        OpenLocked(true);
}

void TranscriptRecorder::InfoText(const QString &text)
{
    std::lock_guard lock(m_lock);
    // Only direct repeats are dropped: "A", "A", "B", "A" gives three notes. An empty text is
    // remembered but not written, so "A", "", "A" gives two.
    if (!m_transcript || text == m_info)
        return;
    m_info = text;
    if (!text.isEmpty())
        m_transcript->Note(text);
}

void TranscriptRecorder::Question(const UpdateQuestion &question)
{
    std::lock_guard lock(m_lock);
    if (!m_transcript)
        return;
    // Kinds that may explain a failed end go to m_lastError, the latest replacing the one before;
    // Success and Confirm leave it alone.
    switch (question.kind) {
    case UpdateQuestion::Stall:
        m_lastError = question.text; // the update's end if no attempt follows
        m_transcript->Stall(question.text);
        break;
    case UpdateQuestion::Error:
        m_lastError = question.text;
        m_transcript->Note(QStringLiteral("Error: ") + question.text);
        break;
    case UpdateQuestion::Incompatible:
        m_lastError = question.text;
        m_transcript->Note(question.text);
        break;
    case UpdateQuestion::Success:
    case UpdateQuestion::Confirm:
        m_transcript->Note(question.text);
        break;
    }
}

void TranscriptRecorder::LinkOpened(const QString &target)
{
    std::lock_guard lock(m_lock);
    if (m_transcript)
        m_transcript->Note(QStringLiteral("Connected to %1").arg(target));
}

void TranscriptRecorder::IdentityRead(const InstrumentIdentity &identity)
{
    std::lock_guard lock(m_lock);
    if (!m_transcript)
        return;
    // One arg call fills all four places together, so a percent sign in a value from the
    // instrument is not taken for a place marker.
    m_transcript->Note(QStringLiteral("Identity maker=%1 model=%2 serial=%3 firmware=%4")
                           .arg(InstrumentIdentity::Printable(identity.maker),
                                InstrumentIdentity::Printable(identity.model),
                                InstrumentIdentity::Printable(identity.serial),
                                InstrumentIdentity::Printable(identity.firmware)));
}

void TranscriptRecorder::ImageChosen(const QString &hardwareId, const QString &image)
{
    std::lock_guard lock(m_lock);
    // Stored even without a transcript, because a later armed opening checks the package for this
    // image.
    m_image = image;
    if (!m_transcript)
        return;
    m_transcript->Note(QStringLiteral("Hardware id %1: application image %2").arg(hardwareId.trimmed(), image));
    m_transcript->PackageCheck(m_plan.release, image, &m_digests);
}

void TranscriptRecorder::Exchanged(bool sent, const QString &text)
{
    std::lock_guard lock(m_lock);
    if (!m_transcript)
        return;
    if (sent)
        m_transcript->Command(text);
    else
        m_transcript->Reply(text);
}

// Requests that come before the transcript is opened wait in order until OpenLocked writes them;
// once kMaxPendingLines are waiting, further ones are dropped.
void TranscriptRecorder::PeerRequest(const QString &request)
{
    std::lock_guard lock(m_lock);
    if (m_transcript)
        m_transcript->PeerRequest(request);
    else if (!m_pathUsed && m_pendingPeer.size() < kMaxPendingLines)
        m_pendingPeer << request;
}

void TranscriptRecorder::FileStarted(const QString &name, qint64 size)
{
    std::lock_guard lock(m_lock);
    if (m_transcript)
        m_transcript->Note(QStringLiteral("File started: %1 (%2 bytes)").arg(UpdateTranscript::Escape(name)).arg(size));
}

void TranscriptRecorder::FileDone(const QString &name, qint64 size)
{
    std::lock_guard lock(m_lock);
    if (m_transcript)
        m_transcript->Note(QStringLiteral("File done: %1 (%2 bytes)").arg(UpdateTranscript::Escape(name)).arg(size));
}

void TranscriptRecorder::Note(const QString &text)
{
    std::lock_guard lock(m_lock);
    if (m_transcript)
        m_transcript->Note(text);
}

void TranscriptRecorder::SetDigests(const ReleaseDigests &digests)
{
    std::lock_guard lock(m_lock);
    // Stored first so that either order works: an open transcript gets the digests now, a later
    // one when it opens.
    m_digests = digests;
    if (m_transcript)
        m_transcript->Release(m_digests);
}

void TranscriptRecorder::End(UpdateResult result)
{
    std::lock_guard lock(m_lock);
    if (!m_transcript)
        return;
    // A stall that was overcome leaves its text in m_lastError, so a success passes an empty
    // reason instead.
    m_transcript->Result(OutcomeText(result), result == UpdateResult::Succeeded ? QString() : m_lastError);
    // Makes a second End do nothing and lets OpenIfClosed open again when no fixed path was used.
    m_transcript.reset();
}

QString TranscriptRecorder::Path() const
{
    std::lock_guard lock(m_lock);
    // Still names the last transcript opened after End, and after a later attempt that failed.
    return m_path;
}

QString TranscriptRecorder::Error() const
{
    std::lock_guard lock(m_lock);
    return m_error;
}
