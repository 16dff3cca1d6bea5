#pragma once
#include "RemainingTimeEstimate.h"
#include "TranscriptRecorder.h"
#include "UpdateFace.h"
#include "UpdateView.h"

#include <atomic>
#include <memory>
#include <mutex>

// What the engine's steps and workers (SerialTransfer, LanMonitor) see of the
// face, on the engine's thread: display calls go straight through, the time
// calls feed the remaining-time estimate, and the message boxes become
// requests whose answer the run waits for. Cancel() (any thread: the stop)
// ends that wait at once and silences the view for good, so nothing of a
// stopped run reaches the face. What the run reports also goes to its
// transcript recorder, the same for every face.
class EngineView : public UpdateView
{
public:
    explicit EngineView(UpdateFace &face, RemainingTimeEstimate::Clock clock = {});

    // The run's transcript; set before the run begins.
    void SetRecorder(std::shared_ptr<TranscriptRecorder> recorder) { m_recorder = std::move(recorder); }
    TranscriptRecorder *Recorder() const { return m_recorder.get(); }

    void SetFileLabel(const QString &text) override;
    void SetTotalLabel(const QString &text) override;
    void SetInfoText(const QString &text) override;
    void SetFileRange(int lower, int upper) override;
    void SetFilePos(int pos) override;
    void SetTotalRange(int lower, int upper) override;
    void SetTotalPos(int pos) override;
    void TimeSetTotal(double bytes) override;
    void TimeStart() override;
    void TimeAddProgress(double bytes) override;
    void TimeReset() override;
    void LockControls() override;
    void ResetUi() override;
    void ShowError(const QString &text) override;
    // Both bars full (the last file is frac_n.hex), then the success message.
    void ShowUpdateSuccess() override;
    // The worker's success: remembered for the run's end (Succeeded()).
    void EndDialog() override;
    void PeerRequest(const QString &request) override;

    void LinkOpened(const QString &target);
    void ModelRead(const QString &model);
    void ImageChosen(const QString &hardwareId, const QString &image);
    void Exchanged(bool sent, const QString &text);

    // The bars' end positions for the success message.
    void SetSuccessPositions(int filePos, int totalPos);

    // A message or the incompatibility dialog; the answer, or nothing when stopped.
    std::optional<FaceReply::Answer> Ask(const FaceMessage &message);
    std::optional<FaceReply::Answer> AskIncompatible();

    void StartEnded(UpdateResult result);
    void Finished(UpdateResult result);

    void Cancel();
    bool Cancelled() const { return m_cancelled.load(); }
    bool Succeeded() const { return m_succeeded; }

private:
    template <typename Request>
    std::optional<FaceReply::Answer> Wait(Request request);

    UpdateFace &m_face;
    std::shared_ptr<TranscriptRecorder> m_recorder;
    RemainingTimeEstimate m_estimate;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::shared_ptr<FaceReply> m_pending; // the request in progress, if any
    int m_nSuccessFilePos = 0;
    int m_nSuccessTotalPos = 0;
    bool m_succeeded = false;
};
