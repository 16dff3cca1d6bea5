#pragma once
#include "UpdateFace.h"

#include <QObject>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Hands every call of an engine's thread over to a face that lives in a
// QObject's thread (the GUI thread), as a queued invocation tagged with the
// run it came from. On delivery, Accept(tag) decides: the calls of a run that
// the face has stopped since are dropped. Questions are delivered the same
// way; a dropped one is never answered, which is fine, as the engine that
// asked has been stopped and no longer waits. The calls themselves travel in
// a queue of this class behind a mutex; the queued invocation only says
// that one is waiting, so everything a call carries is handed over under
// the lock.
class QueuedFace : public UpdateFace
{
public:
    using Accept = std::function<bool(quint64 tag)>;

    // context: the object whose thread applies the calls; it and target must
    // outlive every run of the engine that uses this face.
    QueuedFace(QObject *context, UpdateFace &target, Accept accept);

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
    // Shared with the invocations in flight, which may outlive this face.
    struct Queue
    {
        UpdateFace *target;
        Accept accept;
        std::mutex lock;
        std::deque<std::pair<quint64, Step>> steps; // tag, call
        void DeliverOne();
    };

    void Post(Step step);

    QObject *m_context;
    std::shared_ptr<Queue> m_queue;
    std::atomic<quint64> m_tag{0};
};
