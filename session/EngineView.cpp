/*
 * Carries a run's reports to its transcript and its face, and turns questions into blocking waits.
 * Reports are recorded first and then forwarded, each step checking the stop flag for itself; time
 * calls go into the estimate, whose text is then handed to the face. A question creates a
 * FaceReply shared with the face, and the run's thread sleeps on it until Give or Cancel is
 * called. The view's mutex ties the stop flag to the pending reply.
 */
#include "EngineView.h"

namespace {
const QString kSuccessText = QStringLiteral("Update successful       ");
const QString kTimePrefix = QStringLiteral("Remaining time: ");
} // namespace

// The first answer counts; a second one, or one that comes after Cancel, is ignored.
void FaceReply::Give(Answer answer)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_answer || m_cancelled)
            return;
        m_answer = answer;
    }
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

std::optional<FaceReply::Answer> FaceReply::Wait()
{
    std::unique_lock lock(m_mutex);
    // The condition is tested before sleeping, so an answer given before the wait began is not
    // missed. A cancel wins even over an answer already stored but not yet collected.
    m_changed.wait(lock, [this] { return m_answer.has_value() || m_cancelled; });
    if (m_cancelled)
        return std::nullopt;
    return m_answer;
}

EngineView::EngineView(UpdateFace &face, RemainingTimeEstimate::Clock clock)
    : m_face(face)
    , m_estimate(std::move(clock))
{
    m_estimate.SetPrefix(kTimePrefix);
}

#define TAVRIN_FORWARD(call) \
    do {                      \
        if (!Cancelled())     \
            m_face.call;      \
    } while (false)

// Records what the run reports, as long as it has not been stopped.
#define TAVRIN_RECORD(call)                  \
    do {                                     \
        if (m_recorder && !Cancelled())      \
            m_recorder->call;                \
    } while (false)

void EngineView::SetFileLabel(const QString &text) { TAVRIN_FORWARD(SetFileLabel(text)); }
void EngineView::SetTotalLabel(const QString &text) { TAVRIN_FORWARD(SetTotalLabel(text)); }
void EngineView::SetInfoText(const QString &text)
{
    TAVRIN_RECORD(InfoText(text));
    TAVRIN_FORWARD(SetInfoText(text));
}
void EngineView::SetFileRange(int lower, int upper) { TAVRIN_FORWARD(SetFileRange(lower, upper)); }
void EngineView::SetFilePos(int pos) { TAVRIN_FORWARD(SetFilePos(pos)); }
void EngineView::SetTotalRange(int lower, int upper) { TAVRIN_FORWARD(SetTotalRange(lower, upper)); }
void EngineView::SetTotalPos(int pos) { TAVRIN_FORWARD(SetTotalPos(pos)); }
void EngineView::LockControls()
{
    TAVRIN_RECORD(OpenIfClosed()); // an armed road's transfer has begun
    TAVRIN_FORWARD(LockControls());
}
void EngineView::ResetUi() { TAVRIN_FORWARD(ResetUi()); }
void EngineView::StartEnded(UpdateResult result)
{
    // A Start that succeeded leaves the transcript open; its end is recorded by Finished.
    if (result != UpdateResult::Succeeded)
        TAVRIN_RECORD(End(result));
    TAVRIN_FORWARD(StartEnded(result));
}

void EngineView::Finished(UpdateResult result)
{
    TAVRIN_RECORD(End(result));
    TAVRIN_FORWARD(Finished(result));
}

void EngineView::PeerRequest(const QString &request)
{
    TAVRIN_RECORD(PeerRequest(request));
    TAVRIN_FORWARD(PeerRequest(request));
}

void EngineView::LinkOpened(const QString &target)
{
    TAVRIN_RECORD(LinkOpened(target));
    TAVRIN_FORWARD(LinkOpened(target));
}

void EngineView::ModelRead(const QString &model)
{
    TAVRIN_RECORD(ModelRead(model));
    TAVRIN_FORWARD(ModelRead(model));
}

void EngineView::ImageChosen(const QString &hardwareId, const QString &image)
{
    TAVRIN_RECORD(ImageChosen(hardwareId, image));
    TAVRIN_FORWARD(ImageChosen(hardwareId, image));
}

void EngineView::Exchanged(bool sent, const QString &text)
{
    TAVRIN_RECORD(Exchanged(sent, text));
    TAVRIN_FORWARD(Exchanged(sent, text));
}

#undef TAVRIN_FORWARD

void EngineView::TimeSetTotal(double bytes) { m_estimate.SetTotal(bytes); }
void EngineView::TimeStart() { m_estimate.Start(); }

void EngineView::TimeAddProgress(double bytes)
{
    // The estimate counts the bytes even after a stop; only the face is left out.
    if (m_estimate.AddProgress(bytes) && !Cancelled())
        m_face.SetTimeLeft(m_estimate.GetText(), m_estimate.GetSeconds());
}

void EngineView::TimeReset()
{
    m_estimate.Reset();
    if (!Cancelled())
        m_face.SetTimeLeft(QString(), -1); // emptied at once, whatever was shown
}

void EngineView::ShowError(const QString &text)
{
    Ask({FaceMessage::Error, text});
}

void EngineView::SetSuccessPositions(int filePos, int totalPos)
{
    m_nSuccessFilePos = filePos;
    m_nSuccessTotalPos = totalPos;
}

void EngineView::ShowUpdateSuccess()
{
    // Both positions are 0 unless SetSuccessPositions was called before.
    SetFilePos(m_nSuccessFilePos);
    SetTotalPos(m_nSuccessTotalPos);
    Ask({FaceMessage::Success, kSuccessText});
}

void EngineView::EndDialog()
{
    // The face is not told here. The flag is a plain bool, so read it on the run's thread or after
    // joining that thread.
    m_succeeded = true;
}

template <typename Request>
std::optional<FaceReply::Answer> EngineView::Wait(Request request)
{
    // Shared, because the face may still hold the reply after a stopped run has returned from
    // here.
    auto reply = std::make_shared<FaceReply>();
    {
        std::lock_guard lock(m_mutex);
        // Cancel sets the flag and reads m_pending under this same mutex. So either the flag is
        // seen here, or Cancel finds the reply stored below and ends its wait; a stop cannot fall
        // between the two.
        if (Cancelled())
            return std::nullopt;
        m_pending = reply;
    }
    // The request and the wait run without the mutex: Cancel needs it to reach the reply, and
    // holding it would block the stop until the user had answered.
    request(reply);
    const std::optional<FaceReply::Answer> answer = reply->Wait();
    std::lock_guard lock(m_mutex);
    m_pending.reset();
    return answer;
}

std::optional<FaceReply::Answer> EngineView::Ask(const FaceMessage &message)
{
    TAVRIN_RECORD(Message(message));
    // Capturing the message by reference is enough, as Wait calls the lambda before it returns.
    return Wait([this, &message](std::shared_ptr<FaceReply> reply) { m_face.ShowMessage(message, std::move(reply)); });
}

std::optional<FaceReply::Answer> EngineView::AskIncompatible()
{
    TAVRIN_RECORD(Incompatible());
    return Wait([this](std::shared_ptr<FaceReply> reply) { m_face.ShowIncompatible(std::move(reply)); });
}

#undef TAVRIN_RECORD

void EngineView::Cancel()
{
    // Nothing clears the flag again, so a view serves one run. The reply is copied under the lock
    // and cancelled outside it, and the copy keeps it alive if Wait drops m_pending meanwhile.
    std::shared_ptr<FaceReply> pending;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        pending = m_pending;
    }
    if (pending)
        pending->Cancel();
}
