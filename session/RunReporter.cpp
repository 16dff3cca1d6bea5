/*
 * Passes what the run observes to the transcript first and then to the face, and keeps the target,
 * identity, image and last error that the history row takes later. Record and Forward drop their
 * call once the run is cancelled, though the stored fields still change. Position updates mark the
 * progress dirty, and Flush decides when a snapshot goes out. Ask blocks its caller on a FaceReply
 * until the face answers or Cancel ends the wait from another thread.
 */
#include "session/RunReporter.h"

#include "session/UpdateTexts.h"

// The first answer wins: a second one, or one given after Cancel, is dropped without an error.
void FaceReply::Give(Answer answer)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_answer || m_cancelled)
            return;
        m_answer = answer;
    }
    // Notified with the lock released, so the woken waiter does not run straight into a held
    // mutex.
    m_changed.notify_all();
}

void FaceReply::Cancel()
{
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_changed.notify_all();
}

// Tests the stored state before sleeping, so an answer given before the wait begins is not lost.
std::optional<FaceReply::Answer> FaceReply::Wait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_answer.has_value() || m_cancelled; });
    // Cancel wins even over an answer that came in first.
    if (m_cancelled)
        return std::nullopt;
    return m_answer;
}

RunReporter::RunReporter(UpdateEvents &face, RemainingTimeEstimate::Clock seconds, Clock clock)
    : m_face(face)
    , m_estimate(std::move(seconds))
    , m_clock(std::move(clock))
{
    m_estimate.SetPrefix(UpdateTexts::TimePrefix());
}

template <typename Call>
void RunReporter::Forward(Call call)
{
    if (!Cancelled())
        call(m_face);
}

// A run without a recorder passes through here silently, so callers need not test for one.
template <typename Call>
void RunReporter::Record(Call call)
{
    if (m_recorder && !Cancelled())
        call(*m_recorder);
}

// ---- the command dialogue ----------------------------------------------------

void RunReporter::LinkOpened(const QString &target)
{
    m_target = target;
    Record([&](TranscriptRecorder &r) { r.LinkOpened(target); });
    Forward([&](UpdateEvents &f) { f.LinkOpened(target); });
}

void RunReporter::IdentityRead(const InstrumentIdentity &identity)
{
    m_identity = identity;
    Record([&](TranscriptRecorder &r) { r.IdentityRead(identity); });
    Forward([&](UpdateEvents &f) { f.IdentityRead(identity); });
}

void RunReporter::ImageChosen(const QString &hardwareId, const QString &image)
{
    m_image = image;
    Record([&](TranscriptRecorder &r) { r.ImageChosen(hardwareId, image); });
    Forward([&](UpdateEvents &f) { f.ImageChosen(hardwareId, image); });
}

void RunReporter::Exchanged(bool sent, const QString &text)
{
    Record([&](TranscriptRecorder &r) { r.Exchanged(sent, text); });
    Forward([&](UpdateEvents &f) { f.Exchanged(sent, text); });
}

void RunReporter::PeerRequest(const QString &request)
{
    Record([&](TranscriptRecorder &r) { r.PeerRequest(request); });
    Forward([&](UpdateEvents &f) { f.PeerRequest(request); });
}

void RunReporter::Status(UpdateStatus::Kind kind, const QString &text)
{
    Record([&](TranscriptRecorder &r) { r.InfoText(text); });
    Forward([&](UpdateEvents &f) { f.StatusChanged({kind, text}); });
}

void RunReporter::StartEnded(UpdateResult result)
{
    // A failed Start closes the transcript and the history row here, before the face hears of it.
    // After a success both stay open for the transfer, and Finished closes them.
    if (result != UpdateResult::Succeeded) {
        Record([&](TranscriptRecorder &r) { r.End(result); });
        EndHistory(result);
    }
    Forward([&](UpdateEvents &f) { f.StartEnded(result); });
}

// ---- the transfer ------------------------------------------------------------

void RunReporter::TransferBegun(qint64 totalBytes)
{
    Record([](TranscriptRecorder &r) { r.OpenIfClosed(); }); // an armed road's transfer has begun
    BeginHistory(); // an armed road's update has reached the instrument now
    m_estimate.SetTotal(double(totalBytes));
    // A repeated call within a running attempt changes the total but keeps the attempt's start
    // time and base.
    if (!m_attemptRunning) {
        m_estimate.Start();
        m_attemptRunning = true;
        m_attemptStart = m_clock();
        m_attemptBase = m_progress.totalBytes;
    }
    Forward([&](UpdateEvents &f) { f.TransferBegun(totalBytes); });
}

void RunReporter::FileStarted(const QString &name, qint64 size)
{
    // Offers the old file's pending figures while m_progress still carries its name; the throttle
    // may still hold them back.
    Flush(false);
    m_progress.file = name;
    Record([&](TranscriptRecorder &r) { r.FileStarted(name, size); });
    Forward([&](UpdateEvents &f) { f.FileStarted(name, size); });
    m_progressDirty = true;
}

void RunReporter::SetFileBar(qint64 pos, qint64 range)
{
    // Compared before the new range is stored; a changed range skips the throttle.
    const bool rangeChanged = range != m_progress.fileSize;
    m_progress.fileSize = range;
    m_progress.fileBytes = pos;
    m_progressDirty = true;
    Flush(rangeChanged);
}

void RunReporter::SetFilePos(qint64 pos)
{
    if (pos == m_progress.fileBytes)
        return;
    m_progress.fileBytes = pos;
    m_progressDirty = true;
    Flush(false);
}

void RunReporter::SetTotalBar(qint64 pos, qint64 range)
{
    const bool rangeChanged = range != m_progress.totalSize;
    m_progress.totalSize = range;
    m_progress.totalBytes = pos;
    m_progressDirty = true;
    Flush(rangeChanged);
}

void RunReporter::SetTotalPos(qint64 pos)
{
    if (pos == m_progress.totalBytes)
        return;
    m_progress.totalBytes = pos;
    m_progressDirty = true;
    Flush(false);
}

void RunReporter::BytesMoved(qint64 bytes)
{
    // On false the shown time stays as it is and nothing is sent from here.
    if (!m_estimate.AddProgress(double(bytes)))
        return;
    m_progress.timeText = m_estimate.GetText();
    m_progress.secondsLeft = m_estimate.GetSeconds();
    m_progressDirty = true;
    Flush(true);
}

void RunReporter::FileDone(const QString &name, qint64 size)
{
    // Forced, so the file's last position is not held back by the throttle until after FileDone.
    Flush(true);
    Record([&](TranscriptRecorder &r) { r.FileDone(name, size); });
    Forward([&](UpdateEvents &f) { f.FileDone(name, size); });
}

void RunReporter::ResetEstimate()
{
    m_estimate.Reset();
    // Cleared before the Flush below, which would otherwise compute a rate again and overwrite the
    // -1 for "no figure".
    m_attemptRunning = false;
    m_progress.timeText.clear();
    m_progress.secondsLeft = -1;
    m_progress.rate = -1;
    m_progressDirty = true;
    Flush(true); // emptied at once, whatever was shown
}

void RunReporter::Stalled()
{
    ResetEstimate();
    Forward([](UpdateEvents &f) { f.Stalled(); });
}

void RunReporter::FreshAttempt()
{
    // The next TransferBegun sees no running attempt and takes a new start time and byte base.
    m_attemptRunning = false;
    m_estimate.Reset();
    m_progress.timeText.clear();
    m_progress.secondsLeft = -1;
    m_progress.rate = -1;
    m_progress.file.clear();
    Record([](TranscriptRecorder &r) { r.Note(QStringLiteral("The instrument started over: a fresh attempt")); });
    Forward([](UpdateEvents &f) { f.FreshAttempt(); });
}

void RunReporter::Verified(const QString &firmware)
{
    // Kept for EndHistory, which hands it to the row when the run finishes.
    m_firmwareAfter = firmware;
    Record([&](TranscriptRecorder &r) {
        r.Note(QStringLiteral("Verified: the instrument came back running %1").arg(InstrumentIdentity::Printable(firmware)));
    });
    Forward([&](UpdateEvents &f) { f.Verified(firmware); });
}

void RunReporter::Flush(bool force)
{
    if (!m_progressDirty)
        return;
    const auto now = m_clock();
    // A change held back here stays dirty and goes out with a later call; no timer sends it.
    if (!force && now - m_lastProgress < kProgressInterval)
        return;
    if (m_attemptRunning) {
        const auto elapsed = std::chrono::duration<double>(now - m_attemptStart).count();
        // Counts this attempt's bytes alone: base 1000, position 6000 and 5 seconds give 1000
        // bytes per second. Under one second the figure would jump about, so it stays -1.
        m_progress.rate = elapsed >= 1.0 ? double(m_progress.totalBytes - m_attemptBase) / elapsed : -1;
    }
    m_lastProgress = now;
    m_progressDirty = false;
    Forward([this](UpdateEvents &f) { f.ProgressMade(m_progress); });
}

// ---- questions and the end ---------------------------------------------------

std::optional<FaceReply::Answer> RunReporter::Ask(UpdateQuestion::Kind kind, const QString &text)
{
    // The caller is about to block, so the face gets the latest figures before the question.
    Flush(true);
    const UpdateQuestion question{kind, text};
    // Remembered for the history row and for Finished; a Success question leaves it alone.
    if (kind == UpdateQuestion::Error || kind == UpdateQuestion::Incompatible || kind == UpdateQuestion::Stall)
        m_lastError = text;
    Record([&](TranscriptRecorder &r) { r.Question(question); });
    auto reply = std::make_shared<FaceReply>();
    {
        // The flag is tested and the reply published under the mutex Cancel takes. Either Cancel
        // finds the reply and ends it, or this sees the flag; without that the wait could last for
        // ever.
        std::lock_guard lock(m_mutex);
        if (Cancelled())
            return std::nullopt;
        m_pending = reply;
    }
    // Called without the lock, so the face may answer or cancel from inside Asked.
    m_face.Asked(question, reply);
    const std::optional<FaceReply::Answer> answer = reply->Wait();
    std::lock_guard lock(m_mutex);
    m_pending.reset();
    return answer;
}

void RunReporter::BeginHistory()
{
    if (!m_history || Cancelled())
        return;
    QString error;
    const QString transcript = m_recorder ? m_recorder->Path() : QString();
    // A row that cannot be written becomes a status message, and the update goes on.
    if (!m_history->Begin(m_identity, m_target, m_image, m_digests, transcript, error))
        Status(UpdateStatus::HistoryFailed, UpdateTexts::HistoryFailed(error));
}

void RunReporter::EndHistory(UpdateResult result)
{
    if (!m_history || Cancelled())
        return;
    QString error;
    if (!m_history->End(result, m_lastError, error, m_firmwareAfter))
        Status(UpdateStatus::HistoryFailed, UpdateTexts::HistoryFailed(error));
}

void RunReporter::Finished(UpdateResult result)
{
    Flush(true);
    Record([&](TranscriptRecorder &r) { r.End(result); });
    EndHistory(result);
    // An error shown earlier in a run that still succeeded is not passed to the face as its
    // outcome.
    const QString error = result == UpdateResult::Succeeded ? QString() : m_lastError;
    Forward([&](UpdateEvents &f) { f.Finished(result, error); });
}

void RunReporter::Cancel()
{
    std::shared_ptr<FaceReply> pending;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        // The copy keeps the reply alive when Ask drops m_pending before the call below.
        pending = m_pending;
    }
    if (pending)
        pending->Cancel();
}
