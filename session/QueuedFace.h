#pragma once
#include "common/ThreadInbox.h"
#include "session/UpdateEvents.h"

#include <atomic>
#include <functional>
#include <memory>

// Hands every event of an engine's thread over to a face that lives in
// another thread (the GUI or main thread), tagged with the run it came from.
// On delivery, Accept(tag) decides: the events of a run that the face has
// stopped since are dropped. Questions travel the same way; a dropped one is
// never answered, which is fine, as the engine that asked has been stopped and
// no longer waits. The events travel through a ThreadInbox, so everything an
// event carries is handed over under its lock; events still waiting when the
// face is destroyed are dropped.
class QueuedFace : public UpdateEvents
{
public:
    using Accept = std::function<bool(quint64 tag)>;

    // Created on the thread that applies the events (it needs an event loop).
    // target and this face must outlive every run of the engine that uses
    // this face, and no event may destroy the face.
    QueuedFace(UpdateEvents &target, Accept accept);

    // The tag of the events from now on; set it only while the engine runs nothing.
    void SetTag(quint64 tag) { m_tag.store(tag); }

    void LinkOpened(const QString &target) override;
    void IdentityRead(const InstrumentIdentity &identity) override;
    void ImageChosen(const QString &hardwareId, const QString &image) override;
    void StatusChanged(const UpdateStatus &status) override;
    void Asked(const UpdateQuestion &question, std::shared_ptr<FaceReply> reply) override;
    void StartEnded(UpdateResult result) override;
    void TransferBegun(qint64 totalBytes) override;
    void FileStarted(const QString &name, qint64 size) override;
    void ProgressMade(const UpdateProgress &progress) override;
    void FileDone(const QString &name, qint64 size) override;
    void Stalled() override;
    void FreshAttempt() override;
    void Verified(const QString &firmware) override;
    void Finished(UpdateResult result, const QString &error) override;
    void Exchanged(bool sent, const QString &text) override;
    void PeerRequest(const QString &request) override;

private:
    using Step = std::function<void(UpdateEvents &target)>;

    void Post(Step step);

    UpdateEvents &m_target;
    const Accept m_accept;
    std::atomic<quint64> m_tag{0};
    ThreadInbox m_inbox; // last: its waiting events go first
};
