#include "QueuedFace.h"

QueuedFace::QueuedFace(UpdateFace &target, Accept accept)
    : m_target(target)
    , m_accept(std::move(accept))
{
}

void QueuedFace::Post(Step step)
{
    // The inbox keeps the calls in order and runs each once.
    m_inbox.Post([this, tag = m_tag.load(), step = std::move(step)] {
        if (m_accept(tag))
            step(m_target);
    });
}

void QueuedFace::SetFileLabel(const QString &text) { Post([text](UpdateFace &f) { f.SetFileLabel(text); }); }
void QueuedFace::SetTotalLabel(const QString &text) { Post([text](UpdateFace &f) { f.SetTotalLabel(text); }); }
void QueuedFace::SetInfoText(const QString &text) { Post([text](UpdateFace &f) { f.SetInfoText(text); }); }
void QueuedFace::SetFileRange(int lower, int upper) { Post([=](UpdateFace &f) { f.SetFileRange(lower, upper); }); }
void QueuedFace::SetFilePos(int pos) { Post([pos](UpdateFace &f) { f.SetFilePos(pos); }); }
void QueuedFace::SetTotalRange(int lower, int upper) { Post([=](UpdateFace &f) { f.SetTotalRange(lower, upper); }); }
void QueuedFace::SetTotalPos(int pos) { Post([pos](UpdateFace &f) { f.SetTotalPos(pos); }); }
void QueuedFace::SetTimeLeft(const QString &text, qint64 seconds)
{
    Post([text, seconds](UpdateFace &f) { f.SetTimeLeft(text, seconds); });
}
void QueuedFace::LockControls() { Post([](UpdateFace &f) { f.LockControls(); }); }
void QueuedFace::ResetUi() { Post([](UpdateFace &f) { f.ResetUi(); }); }
void QueuedFace::ShowMessage(const FaceMessage &message, std::shared_ptr<FaceReply> reply)
{
    Post([message, reply = std::move(reply)](UpdateFace &f) { f.ShowMessage(message, reply); });
}
void QueuedFace::ShowIncompatible(std::shared_ptr<FaceReply> reply)
{
    Post([reply = std::move(reply)](UpdateFace &f) { f.ShowIncompatible(reply); });
}
void QueuedFace::StartEnded(UpdateResult result) { Post([result](UpdateFace &f) { f.StartEnded(result); }); }
void QueuedFace::Finished(UpdateResult result) { Post([result](UpdateFace &f) { f.Finished(result); }); }
void QueuedFace::LinkOpened(const QString &target) { Post([target](UpdateFace &f) { f.LinkOpened(target); }); }
void QueuedFace::ModelRead(const QString &model) { Post([model](UpdateFace &f) { f.ModelRead(model); }); }
void QueuedFace::ImageChosen(const QString &hardwareId, const QString &image)
{
    Post([hardwareId, image](UpdateFace &f) { f.ImageChosen(hardwareId, image); });
}
void QueuedFace::Exchanged(bool sent, const QString &text)
{
    Post([sent, text](UpdateFace &f) { f.Exchanged(sent, text); });
}
void QueuedFace::PeerRequest(const QString &request) { Post([request](UpdateFace &f) { f.PeerRequest(request); }); }
