#pragma once
#include "session/RunReporter.h"
#include "session/LanMonitor.h"
#include "session/UpdateSession.h"

#include <functional>

class CPort;
class RebootVerifier;
class InstrumentDialogue;
class WorkerStop;

// One run of an UpdateSession on the engine's thread: the steps of the
// command dialogue, the reboot wait and the worker that follows. It holds
// what the run may touch: the session's port and settings, the stop request
// and the reporter of the run.
class UpdateSession::Run
{
public:
    Run(UpdateSession &session, RunReporter &report, WorkerStop &stop);

    // Runs.
    void ArmedSerial(const SerialSettings &settings, bool afterCancel);
    void StartSerial(const SerialSettings &settings, bool dryRun = false);
    // start nullptr: armed only, following the client at address follow ("": any client)
    void Lan(const LanSettings *start, bool dryRun = false, const QString &follow = QString());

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
    UpdateResult IdentifyAndCheck(const std::function<bool()> &echoOn, LanMonitor::PackageSizes &sizes);
    // Skip-current is set and the identity read names the release's version:
    // the link is closed and the Start ends here.
    bool AlreadyCurrent();
    // The worker's success: proven after the reboot when the session asks
    // for it (m_proof), then the run's end.
    void FinishSucceeded();
    UpdateResult Prove(RebootVerifier &verifier);
    bool CheckPackage(LanMonitor::PackageSizes &sizes); // this run's image; the message when a file is missing
    LanMonitor::PackageSizes MeasurePackage(bool &complete) const;
    bool RebootWait(); // "Rebooting", the wait, "Press any key"; false when stopped
    void RunSerialWorker(const LanMonitor::PackageSizes &sizes,
                         std::chrono::milliseconds quietStart = std::chrono::milliseconds(0));
    void RunLanMonitor(const LanMonitor::PackageSizes &sizes, bool announceMissing, bool complete, bool keepCounters,
                       const QString &image);
    void ClosePort();
    void OpenSerial(const SerialSettings &settings);
    QString SerialDevice(const SerialSettings &settings) const;
    InstrumentDialogue Dialogue();
    QString ChooseImage(const QString &hardware);
    void EndDryRun();
    bool Stopping() const;
    // The release check (SessionRunRelease.cpp): at Start, before the link
    // opens; false when it refused the release (its message shown) or was stopped.
    bool ReleaseVerified();
    // An armed road: the digests for the transcript, no refusal.
    void RecordRelease();

    UpdateSession &m_session;
    RunReporter &m_report;
    WorkerStop &m_stop;
    CPort &m_port;
    QString m_strImage; // the image chosen by this run's Start
    InstrumentIdentity m_identity; // as this run's Start read it
    std::function<UpdateResult()> m_proof; // set by a Start whose success must be proven
};
