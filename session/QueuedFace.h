#pragma once
#include "ThreadInbox.h"
#include "UpdateFace.h"

#include <atomic>
#include <functional>
#include <memory>

// Hands every call of an engine's thread over to a face that lives in
// another thread (the GUI thread), tagged with the run it came from. On
// delivery, Accept(tag) decides: the calls of a run that the face has stopped
// since are dropped. Questions are delivered the same way; a dropped one is
// never answered, which is fine, as the engine that asked has been stopped and
// no longer waits. The calls travel through a ThreadInbox, so everything a
// call carries is handed over under its lock; calls still waiting when the
// face is destroyed are dropped.
class QueuedFace : public UpdateFace
{
public:
    using Accept = std::function<bool(quint64 tag)>;

    // Created on the thread that applies the calls (it needs an event loop).
    // target and this face must outlive every run of the engine that uses this
    // face, and no call may destroy the face.
    QueuedFace(UpdateFace &target, Accept accept);

    // The tag of the calls from now on; set it only while the engine runs nothing.
    void SetTag(quint64 tag) { m_tag.store(tag); }

    void SetFileLabel(const QString &text) override;
    void SetTotalLabel(const QString &text) override;
    void SetInfoText(const QString &text) override;
    void SetFileRange(int lower, int upper) override;
    void SetFilePos(int pos) override;
    void SetTotalRange(int lower, int upper) override;
    void SetTotalPos(int pos) override;
    void SetTimeLeft(const QString &text, qint64 seconds) override;
    void LockControls() override;
    void ResetUi() override;
    void ShowMessage(const FaceMessage &message, std::shared_ptr<FaceReply> reply) override;
    void ShowIncompatible(std::shared_ptr<FaceReply> reply) override;
    void StartEnded(UpdateResult result) override;
    void Finished(UpdateResult result) override;
    void LinkOpened(const QString &target) override;
    void ModelRead(const QString &model) override;
    void ImageChosen(const QString &hardwareId, const QString &image) override;
    void Exchanged(bool sent, const QString &text) override;
    void PeerRequest(const QString &request) override;

private:
    using Step = std::function<void(UpdateFace &target)>;

    void Post(Step step);

    UpdateFace &m_target;
    const Accept m_accept;
    std::atomic<quint64> m_tag{0};
    ThreadInbox m_inbox; // last: its waiting calls go first
};
