#pragma once
#include "release/PackageFiles.h"
#include "release/Release.h"
#include "session/EngineState.h"
#include "session/LatestDigests.h"
#include "session/SessionSettings.h"
#include "session/TranscriptRecorder.h"
#include "session/UpdateEvents.h"

#include <QString>

#include <functional>
#include <memory>

class CPort;
class RunHistory;
class SessionRun;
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
// from one thread (the face's); none of them blocks longer than a Stop. Where
// a run stands is its EngineState; what it needs it is handed (SessionRun::Context).
//
// The LAN road needs a file server that serves the package's Update folder;
// the face owns it (one server serves many engines) and gives the engine a
// LanMonitorSource for it. Nothing here depends on program-wide state.
class UpdateSession
{
public:
    using Timings = SessionTimings;
    using SerialSettings = SerialRoadSettings;
    using LanSettings = LanRoadSettings;
    using Settings = SessionSettings;

    // packageFolder: where "version.txt" and "Update" lie; model: the
    // package's model name (the "%s" of the session's texts).
    UpdateSession(UpdateEvents &face, QString packageFolder, QString model, Settings settings = {});
    ~UpdateSession(); // stops the run

    UpdateSession(const UpdateSession &) = delete;
    UpdateSession &operator=(const UpdateSession &) = delete;

    // The settings of the runs to come; a run in progress keeps those it
    // began with. Configure it while no run is in progress.
    void Configure(Settings settings) { m_settings = std::move(settings); }
    const Settings &GetSettings() const { return m_settings; }

    // The digests the latest run read from the release (at Start, or when a
    // road was armed); computed false before any.
    ReleaseDigests LastDigests() const { return m_digests.Get(); }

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

    bool IsRunning() const { return m_state.IsRunning(); } // a run exists and has not ended
    bool IsBusy() const { return m_state.IsBusy(); }       // a worker has begun and not ended by itself
    QString Model() const { return m_model; }
    QString PackageFolder() const { return m_packageFolder; }
    // The link; touch it only while no run is in progress (tests set time-outs).
    CPort &Port() { return *m_port; }

    static QString SerialConfirmationText();
    static QString ConnectionMessage(const QString &model);

private:
    using Body = std::function<void(SessionRun &run)>;
    // openTranscript: the run opens its transcript first, on its own thread
    // (the file system may be slow; the face's thread must not wait for it).
    // release: read once for this Start or arming; the run, its transcript
    // and its history row all use it.
    void Begin(Body body, std::shared_ptr<TranscriptRecorder> recorder, const Release &release,
               bool openTranscript = false);
    Release ReadRelease() const;
    // A Start's transcript: a fixed path is opened here, so that a failure
    // stops the Start; a new file in the folder is opened by the run.
    bool PrepareStartTranscript(const std::shared_ptr<TranscriptRecorder> &recorder, bool &openInRun);
    TranscriptRecorder::Plan TranscriptPlan(const Release &release, UpdateRoad road, const QString &label,
                                            QList<QPair<QString, QString>> settings, bool dryRun) const;

    UpdateEvents &m_face;
    const QString m_packageFolder;
    const QString m_model;
    Settings m_settings;
    std::shared_ptr<TranscriptRecorder> m_recorder; // the latest run's
    std::shared_ptr<RunHistory> m_runHistory;       // the latest run's row
    QString m_lastTranscript;                       // of a run before it
    std::unique_ptr<CPort> m_port;
    EngineState m_state;
    // The image the last Start chose or the last serial push served (the
    // package check of an armed LAN road uses it). Only runs touch it, each
    // on its own thread, and a run begins only after the last one's thread
    // has been joined: it is handed from run to run, never shared.
    QString m_appImage = DefaultAppImage();
    LatestDigests m_digests;
    std::unique_ptr<WorkerThread> m_workerThread;
};
