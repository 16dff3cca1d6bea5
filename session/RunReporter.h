#pragma once
#include "release/ReleaseDigests.h"
#include "session/RemainingTimeEstimate.h"
#include "session/RunHistory.h"
#include "session/TranscriptRecorder.h"
#include "session/UpdateEvents.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The one reporter of a run, on the engine's thread: the steps and workers
// (SerialTransfer, LanMonitor) tell it what they observe, and it turns that
// into the face's events and the run's transcript. It keeps the progress of
// the transfer and the remaining-time estimate, so that every face gets the
// same figures, and throttles progress events once, here. Questions wait for
// the face's answer; Cancel() (any thread: the stop) ends that wait at once
// and silences the reporter for good, so nothing of a stopped run reaches the face.
class RunReporter
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // At most one progress event per interval, unless something other than a
    // position changed (file, range, remaining time).
    static constexpr std::chrono::milliseconds kProgressInterval{250};

    explicit RunReporter(UpdateEvents &face, RemainingTimeEstimate::Clock seconds = {},
                         Clock clock = &std::chrono::steady_clock::now);

    void SetRecorder(std::shared_ptr<TranscriptRecorder> recorder) { m_recorder = std::move(recorder); }
    TranscriptRecorder *Recorder() const { return m_recorder.get(); }
    // The run's row in the update history (none: not recorded).
    void SetHistory(std::shared_ptr<RunHistory> history) { m_history = std::move(history); }
    void KeepDigests(const ReleaseDigests &digests) { m_digests = digests; }
    // The update reaches the instrument: its row is written (once).
    void BeginHistory();

    // The command dialogue.
    void LinkOpened(const QString &target);
    void IdentityRead(const InstrumentIdentity &identity);
    void ImageChosen(const QString &hardwareId, const QString &image);
    void Exchanged(bool sent, const QString &text);
    void PeerRequest(const QString &request);
    void Status(UpdateStatus::Kind kind, const QString &text);
    void StartEnded(UpdateResult result);

    // The transfer. TransferBegun starts an attempt (and its estimate).
    void TransferBegun(qint64 totalBytes);
    void FileStarted(const QString &name, qint64 size);
    void SetFileBar(qint64 pos, qint64 range);
    void SetFilePos(qint64 pos);
    void SetTotalBar(qint64 pos, qint64 range);
    void SetTotalPos(qint64 pos);
    void BytesMoved(qint64 bytes); // feeds the remaining-time estimate
    void FileDone(const QString &name, qint64 size);
    void Stalled();      // the estimate ends; the Stall question follows
    void FreshAttempt(); // the attempt starts over
    void Verified(const QString &firmware);
    void ResetEstimate();

    // Questions; the answer, or nothing when stopped.
    std::optional<FaceReply::Answer> Ask(UpdateQuestion::Kind kind, const QString &text);
    void ShowError(const QString &text) { Ask(UpdateQuestion::Error, text); }

    void Finished(UpdateResult result);

    void Cancel();
    bool Cancelled() const { return m_cancelled.load(); }
    UpdateProgress Progress() const { return m_progress; }

private:
    void Flush(bool force);
    template <typename Call>
    void Forward(Call call);
    template <typename Call>
    void Record(Call call);

    void EndHistory(UpdateResult result);

    UpdateEvents &m_face;
    std::shared_ptr<TranscriptRecorder> m_recorder;
    std::shared_ptr<RunHistory> m_history;
    ReleaseDigests m_digests;
    InstrumentIdentity m_identity;
    QString m_target;
    QString m_image;
    QString m_firmwareAfter; // read back after the reboot
    RemainingTimeEstimate m_estimate;
    Clock m_clock;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::shared_ptr<FaceReply> m_pending; // the question in progress, if any
    QString m_lastError;

    UpdateProgress m_progress;
    bool m_progressDirty = false;
    std::chrono::steady_clock::time_point m_lastProgress{};
    std::chrono::steady_clock::time_point m_attemptStart{};
    qint64 m_attemptBase = 0;
    bool m_attemptRunning = false;
};
