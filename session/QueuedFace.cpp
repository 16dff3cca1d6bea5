/*
 * Turns each engine event into a step, a small function that repeats the same call on the target,
 * and passes it to Post. Post pairs the step with the current run tag and leaves it in the inbox,
 * and the accept function decides at delivery whether the step still runs. The engine's thread
 * therefore carries on without waiting for the face.
 */
#include "session/QueuedFace.h"

QueuedFace::QueuedFace(UpdateEvents &target, Accept accept)
    : m_target(target)
    , m_accept(std::move(accept))
{
}

// The tag is read here, when the event is posted, and not at delivery: an event posted under tag 3
// is still judged as 3 after SetTag(4).
void QueuedFace::Post(Step step)
{
    // The inbox keeps the events in order and runs each once.
    m_inbox.Post([this, tag = m_tag.load(), step = std::move(step)] {
        if (m_accept(tag))
            step(m_target);
    });
}

void QueuedFace::LinkOpened(const QString &target) { Post([target](UpdateEvents &f) { f.LinkOpened(target); }); }
void QueuedFace::IdentityRead(const InstrumentIdentity &identity)
{
    // Captured by value, because the caller's reference may be gone by the time the step runs.
    Post([identity](UpdateEvents &f) { f.IdentityRead(identity); });
}
void QueuedFace::ImageChosen(const QString &hardwareId, const QString &image)
{
    Post([hardwareId, image](UpdateEvents &f) { f.ImageChosen(hardwareId, image); });
}
void QueuedFace::StatusChanged(const UpdateStatus &status) { Post([status](UpdateEvents &f) { f.StatusChanged(status); }); }
void QueuedFace::Asked(const UpdateQuestion &question, std::shared_ptr<FaceReply> reply)
{
    // The step shares ownership of the reply, so it stays alive while the question waits in the
    // inbox, even if the asking side lets go of it first.
    Post([question, reply = std::move(reply)](UpdateEvents &f) { f.Asked(question, reply); });
}
void QueuedFace::StartEnded(UpdateResult result) { Post([result](UpdateEvents &f) { f.StartEnded(result); }); }
void QueuedFace::TransferBegun(qint64 totalBytes) { Post([totalBytes](UpdateEvents &f) { f.TransferBegun(totalBytes); }); }
void QueuedFace::FileStarted(const QString &name, qint64 size)
{
    Post([name, size](UpdateEvents &f) { f.FileStarted(name, size); });
}
void QueuedFace::ProgressMade(const UpdateProgress &progress)
{
    Post([progress](UpdateEvents &f) { f.ProgressMade(progress); });
}
void QueuedFace::FileDone(const QString &name, qint64 size) { Post([name, size](UpdateEvents &f) { f.FileDone(name, size); }); }
void QueuedFace::Stalled() { Post([](UpdateEvents &f) { f.Stalled(); }); }
void QueuedFace::FreshAttempt() { Post([](UpdateEvents &f) { f.FreshAttempt(); }); }
void QueuedFace::Verified(const QString &firmware) { Post([firmware](UpdateEvents &f) { f.Verified(firmware); }); }
void QueuedFace::Finished(UpdateResult result, const QString &error)
{
    Post([result, error](UpdateEvents &f) { f.Finished(result, error); });
}
void QueuedFace::Exchanged(bool sent, const QString &text) { Post([sent, text](UpdateEvents &f) { f.Exchanged(sent, text); }); }
void QueuedFace::PeerRequest(const QString &request) { Post([request](UpdateEvents &f) { f.PeerRequest(request); }); }
