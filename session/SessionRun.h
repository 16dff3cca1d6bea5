#pragma once
#include "instrument/InstrumentIdentity.h"
#include "release/Release.h"
#include "session/LanMonitor.h"
#include "session/SessionSettings.h"
#include "session/UpdateEvents.h"

#include <QString>

#include <functional>

class CPort;
class EngineState;
class InstrumentDialogue;
class LatestDigests;
class RebootVerifier;
class RunReporter;
class WorkerStop;

// One run of an UpdateSession on the engine's thread: the steps of the
// command dialogue, the reboot wait and the worker that follows. It touches
// only what its Context hands it.
class SessionRun
{
public:
    // What a run may touch; all of it outlives the run.
    struct Context
    {
        const SessionSettings &settings; // as the run began
        const QString &packageFolder;    // where "version.txt" and "Update" lie
        const Release &release;          // as read for this Start or arming
        const QString &model;            // the package's model name
        CPort &port;
        EngineState &state;
        RunReporter &report;
        WorkerStop &stop;
        // The image handed from run to run: read when the run begins, written
        // when it chooses or serves one.
        QString &appImage;
        LatestDigests &digests;
    };

    explicit SessionRun(const Context &context);

    // Runs.
    void ArmedSerial(const SerialRoadSettings &road, bool afterCancel);
    void StartSerial(const SerialRoadSettings &road, bool dryRun = false);
    // start nullptr: armed only, following the client at address follow ("": any client)
    void Lan(const LanRoadSettings *start, bool dryRun = false, const QString &follow = QString());

    // Steps, each for one purpose; the command operations pass link failures on.
    QString QueryModel();
    int SetEcho(const QString &mode);
    bool SetEchoOnce();
    QString QueryHardwareId();
    int SendHostIdentity();
    int SendUpdateCommand(const QString &command);

private:
    // Runs the steps under the two handlers of the failure table: a link
    // failure shows its text (at most 99 characters), anything else
    // "Unexpected exception"; either way the link is closed. A stop shows nothing.
    UpdateResult Guarded(const std::function<UpdateResult()> &steps);
    UpdateResult Fail(const QString &model); // the connection message, link closed
    bool RefuseIncompatible(const QString &model);
    // Identity, compatibility, echo, hardware id, image and package, the same
    // on both roads; Succeeded when the update command may follow.
    UpdateResult IdentifyAndCheck(const std::function<bool()> &echoOn);
    // Skip-current is set and the identity read names the release's version:
    // the link is closed and the Start ends here.
    bool AlreadyCurrent();
    // The worker's success: proven after the reboot when the session asks
    // for it (m_proof), then the run's end.
    void FinishSucceeded();
    // A Start that ends before any worker: its result, and the run's end.
    void EndStart(UpdateResult result);
    UpdateResult Prove(RebootVerifier &verifier);
    bool CheckPackage(); // this run's image; the message when a file is missing
    bool RebootWait(); // "Rebooting", the wait, "Press any key"; false when stopped
    void RunSerialWorker(std::chrono::milliseconds quietStart = std::chrono::milliseconds(0));
    void RunLanMonitor(bool announceMissing, bool complete, bool keepCounters, const QString &image);
    void ClosePort();
    void OpenSerial(const SerialRoadSettings &road);
    InstrumentDialogue Dialogue();
    QString ChooseImage(const QString &hardware);
    void TakeImage(const QString &image); // this run's, and the next run's
    void EndDryRun();
    bool Stopping() const;
    // The release check (SessionRunRelease.cpp): at Start, before the link
    // opens; false when it refused the release (its message shown) or was stopped.
    bool ReleaseVerified();
    // An armed road: the digests for the transcript, no refusal.
    void RecordRelease();

    const SessionSettings &m_settings;
    const QString &m_packageFolder;
    const Release &m_release;
    const QString &m_model;
    CPort &m_port;
    EngineState &m_state;
    RunReporter &m_report;
    WorkerStop &m_stop;
    QString &m_handedImage;
    LatestDigests &m_digests;
    QString m_image;               // the image chosen by this run's Start
    InstrumentIdentity m_identity; // as this run's Start read it
    std::function<UpdateResult()> m_proof; // set by a Start whose success must be proven
};
