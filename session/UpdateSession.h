#pragma once
#include "session/LanMonitor.h"
#include "release/PackageFiles.h"
#include "release/ReleaseVerification.h"
#include "session/SerialTransfer.h"
#include "session/TranscriptRecorder.h"
#include "session/UpdateEvents.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CPort;
struct InstrumentIdentity;
class RunHistory;
class UpdateHistory;
class LanMonitorSource;
class WorkerThread;

// The update engine: one instrument's update from Start to its end on either
// road. It owns its link (a CPort), its application-image choice and its
// package sizes, and runs every step on one thread of its own (a fresh one for
// each run); it reports what it observes as UpdateEvents and knows no widget. Every wait
// of a run (connect, each SCPI reply, the reboot wait, the serial request
// wait, the LAN monitor's polls, a question to the face) ends within half a
// second of Stop(), which also closes the link.
//
// Runs: an armed road waits for an instrument that starts on its own (the
// serial worker on the open COM port, the LAN monitor on the file server);
// Start runs the command dialogue of its road and then the same worker. One
// run at a time: each call below first stops the run in progress. Call them
// from one thread (the face's); none of them blocks longer than a Stop.
//
// The LAN road needs a file server that serves the package's Update folder;
// the face owns it (one server serves many engines) and gives the engine a
// LanMonitorSource for it. Nothing here depends on program-wide state.
class UpdateSession
{
public:
    struct Timings
    {
        std::chrono::milliseconds rebootWait{6000}; // after "REBOOT"
        std::chrono::milliseconds serialPoll = SerialTransfer::PollInterval;
        std::chrono::milliseconds serialQuietAfterCancel = SerialTransfer::QuietAfterCancel;
        LanMonitor::Timing lanMonitor{};
        // Serial: how long the instrument may take to ask for its first file
        // after "Press any key" (the key press); then the update fails. 0: for ever.
        std::chrono::milliseconds keyWait{0};
    };

    struct SerialSettings
    {
        int comPort = 1;      // COMn, 1-based
        int baudRate = 57600;
        // The device COMn stands for, resolved once when the road is started
        // or armed (the port list may change while the run goes on); empty
        // when no port is behind COMn.
        std::optional<QString> device = std::nullopt;
    };

    struct LanSettings
    {
        QString address;      // the instrument's IPv4 address, dotted
        int tcpPort = 49200;  // its command port
    };

    // packageFolder: where "version.txt" and "Update" lie; model: the
    // package's model name (the "%s" of the session's texts).
    UpdateSession(UpdateEvents &face, QString packageFolder, QString model);
    ~UpdateSession(); // stops the run

    UpdateSession(const UpdateSession &) = delete;
    UpdateSession &operator=(const UpdateSession &) = delete;

    void SetTimings(const Timings &timings) { m_timings = timings; }
    const Timings &GetTimings() const { return m_timings; }
    // Where the LAN monitor reads the file server's counters; must outlive the runs.
    void SetLanSource(LanMonitorSource *source) { m_lanSource = source; }
    LanMonitorSource *LanSource() const { return m_lanSource; }
    // A device path that the serial road opens instead of COMn (the command
    // line names devices); empty: COMn. Set it while no run is in progress.
    void SetSerialDevice(const QString &device) { m_strSerialDevice = device; }
    // What a Start demands of the release (ReleasePolicy::FromEnvironment()
    // by default); set it while no run is in progress.
    void SetReleasePolicy(const ReleasePolicy &policy) { m_releasePolicy = policy; }
    // A Start whose instrument already runs the release's version (its
    // firmware field against version.txt, InstrumentIdentity::SameVersion)
    // ends after the package check with AlreadyCurrent: no update command,
    // no REBOOT. Set it while no run is in progress.
    void SetSkipCurrent(bool skip) { m_bSkipCurrent = skip; }
    // With skip-current, an instrument this names by its identity is left
    // alone in the same way, whatever its firmware field says (a station
    // knows the serial numbers it has updated). Called on the run's thread;
    // set it while no run is in progress.
    void SetLeaveAlone(std::function<bool(const InstrumentIdentity &)> leaveAlone)
    {
        m_leaveAlone = std::move(leaveAlone);
    }
    // After a Start's update succeeds, prove it: wait up to this long for the
    // instrument to come back and compare its firmware with the release's
    // version (the command line's --verify). 0: no proof, the ending the
    // dialog keeps. poll: how often it looks.
    void SetVerify(std::chrono::milliseconds timeout, std::chrono::milliseconds poll = std::chrono::seconds(5))
    {
        m_verifyTimeout = timeout;
        m_verifyPoll = poll;
    }
    // The digests the latest run read from the release (at Start, or when a
    // road was armed); computed false before any.
    ReleaseDigests LastDigests() const;

    // Transcripts: every update writes one, whichever face runs it: a Start
    // from its beginning, an armed road once its worker begins a transfer.
    // Each is a new file in the folder (UpdateTranscript::DefaultFolder() by
    // default; the newest UpdateTranscript::kKeep are kept), or the one path
    // set here (the command line's --log) when it is not empty.
    void SetTranscriptFolder(const QString &folder) { m_strTranscriptFolder = folder; }
    void SetTranscriptPath(const QString &path) { m_strTranscriptPath = path; }
    // Told once per transcript when writing it fails during an update (a full
    // disk), on the thread that wrote; the update goes on. Must not block.
    void SetTranscriptFailureHandler(UpdateTranscript::FailureHandler handler) { m_onTranscriptFailure = std::move(handler); }
    // Every update that reaches the instrument is recorded in this history,
    // as done by this face ("dialog" or "cli"); none: not recorded.
    void SetHistory(std::shared_ptr<UpdateHistory> history, const QString &face)
    {
        m_history = std::move(history);
        m_strFace = face;
    }
    // The transcript of the latest update, "" when none has been written; and
    // why the latest Start has none.
    QString TranscriptPath() const;
    QString TranscriptError() const;

    // The serial road armed: the port (re)opened on the run's thread (a failed
    // open is dropped), then the serial worker waits for the first request.
    // afterCancel: the instrument may still be in the middle of a file and
    // repeat its last request; the worker hears the line out first.
    void ArmSerial(const SerialSettings &settings, bool afterCancel = false);
    // The LAN road armed: the monitor follows the file server. Busy at once.
    // follow: the address of the instrument a failed Start talked to, whose
    // sessions alone count; "" for any client.
    void ArmLan(const QString &follow = QString());
    // Start on the serial road: open, identify, check compatibility, echo,
    // hardware id, image, package, update command and REBOOT, the reboot
    // wait, then the serial worker. The face has already asked "The serial
    // update can take up to 40 minutes..." (SerialConfirmationText) and had Yes.
    // dryRun: the steps up to the package check only; no update command, no
    // REBOOT, then StartEnded and Finished (Succeeded) and the link closed.
    // False, with nothing started, only when a transcript path has been set
    // and cannot be written (TranscriptError()); a folder that cannot be
    // written leaves the update without a transcript.
    bool StartSerial(const SerialSettings &settings, bool dryRun = false);
    // Start on the LAN road: the face has its file server listening. Connect,
    // identify, ..., host identity, update command and REBOOT, the reboot
    // wait, then the monitor with this update's package sizes. After a failed
    // Start the monitor goes on watching (the road stays armed).
    // dryRun and the result as for StartSerial (no host identity either; no
    // monitor after it).
    bool StartLan(const LanSettings &settings, bool dryRun = false);

    // Ends the run wherever it is, closes the link, and returns once nothing
    // of the run is left (within half a second). Idempotent. outcome: the
    // transcript's result when an update was in progress (a face that gives
    // up on a stalled transfer says that it failed).
    void Stop(UpdateResult outcome = UpdateResult::Stopped);

    bool IsRunning() const;                            // a run exists and has not ended
    bool IsBusy() const { return m_bWorkerBusy.load(); } // a worker has begun and not ended by itself
    QString Model() const { return m_strModel; }
    QString PackageFolder() const { return m_strPackageFolder; }
    // The link; touch it only while no run is in progress (tests set time-outs).
    CPort &Port() { return *m_pPort; }

    static QString SerialConfirmationText();
    static QString ConnectionMessage(const QString &model);

private:
    class Run;
    friend class Run;
    using Body = std::function<void(Run &run)>;
    // openTranscript: the run opens its transcript first, on its own thread
    // (the file system may be slow; the face's thread must not wait for it).
    void Begin(Body body, std::shared_ptr<TranscriptRecorder> recorder, bool openTranscript = false);
    // A Start's transcript: a fixed path is opened here, so that a failure
    // stops the Start; a new file in the folder is opened by the run.
    bool PrepareStartTranscript(const std::shared_ptr<TranscriptRecorder> &recorder, bool &openInRun);
    TranscriptRecorder::Plan TranscriptPlan(UpdateRoad road, const QString &label,
                                            QList<QPair<QString, QString>> settings, bool dryRun) const;
    QString SerialDeviceFor(const SerialSettings &settings) const;

    UpdateEvents &m_face;
    const QString m_strPackageFolder;
    const QString m_strModel;
    Timings m_timings;
    LanMonitorSource *m_lanSource = nullptr;
    QString m_strSerialDevice;
    QString m_strTranscriptFolder = UpdateTranscript::DefaultFolder();
    QString m_strTranscriptPath;
    UpdateTranscript::FailureHandler m_onTranscriptFailure;
    std::shared_ptr<TranscriptRecorder> m_pRecorder; // the latest run's
    std::shared_ptr<UpdateHistory> m_history;
    QString m_strFace;
    std::shared_ptr<RunHistory> m_pRunHistory; // the latest run's row
    QString m_strLastTranscript; // of a run before it
    std::unique_ptr<CPort> m_pPort;
    std::atomic<bool> m_bWorkerBusy{false};
    bool m_bSkipCurrent = false;
    std::function<bool(const InstrumentIdentity &)> m_leaveAlone;
    std::chrono::milliseconds m_verifyTimeout{0};
    std::chrono::milliseconds m_verifyPoll{5000};
    // The image the last Start chose or the last serial push served (the
    // package check of an armed LAN road uses it). Only runs touch it, each
    // on its own thread, and a run begins only after the last one's thread
    // has been joined: it is handed from run to run, never shared.
    QString m_strAppImage = DefaultAppImage();
    std::unique_ptr<WorkerThread> m_pWorkerThread;
    ReleasePolicy m_releasePolicy = ReleasePolicy::FromEnvironment();
    mutable std::mutex m_digestLock; // the run's thread writes, the face's reads
    ReleaseDigests m_lastDigests;
};
