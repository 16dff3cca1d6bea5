// The steps of one run: the command dialogue of both roads, the reboot wait
// and the worker that follows.
#include "session/SessionRun.h"

#include "link/CPort.h"
#include "link/CPortException.h"
#include "instrument/InstrumentDialogue.h"
#include "session/LanMonitorFileSize.h"
#include "session/LanMonitorSource.h"
#include "release/PackageFiles.h"
#include "instrument/RebootVerifier.h"
#include "session/SerialTransfer.h"
#include "session/UpdateTexts.h"
#include "common/WorkerStop.h"
#include "session/EngineState.h"
#include "session/RunReporter.h"
#include "session/TranscriptRecorder.h"

#include <QHostAddress>

#include <algorithm>
#include <limits>

namespace {

constexpr int kMaxErrorChars = 99; // the message buffer holds 100 characters

// The file server's commands of the clients the monitor follows go to the
// run's transcript from Attach() until this ends.
class CommandRecord
{
public:
    CommandRecord(LanMonitorSource *source, TranscriptRecorder *recorder) : m_source(source), m_recorder(recorder) {}
    ~CommandRecord()
    {
        if (m_attached)
            m_source->SetCommandSink({}); // waits for a line in progress
    }
    CommandRecord(const CommandRecord &) = delete;
    CommandRecord &operator=(const CommandRecord &) = delete;

    void Attach()
    {
        if (m_attached || !m_source || !m_recorder)
            return;
        m_source->SetCommandSink([recorder = m_recorder](const QString &line) { recorder->PeerRequest(line); });
        m_attached = true;
    }

private:
    LanMonitorSource *m_source;
    TranscriptRecorder *m_recorder;
    bool m_attached = false;
};

} // namespace

SessionRun::SessionRun(const Context &context)
    : m_settings(context.settings)
    , m_packageFolder(context.packageFolder)
    , m_release(context.release)
    , m_model(context.model)
    , m_port(context.port)
    , m_state(context.state)
    , m_report(context.report)
    , m_stop(context.stop)
    , m_handedImage(context.appImage)
    , m_digests(context.digests)
    , m_image(context.appImage)
{
}

bool SessionRun::Stopping() const
{
    return m_stop.Requested();
}

void SessionRun::ClosePort()
{
    try {
        if (m_port.IsConnected())
            m_port.Close();
    } catch (const CPortException &) {
    }
}

// ---- command operations -----------------------------------------------------

InstrumentDialogue SessionRun::Dialogue()
{
    InstrumentDialogue dialogue(m_port);
    dialogue.SetTrace([this](bool sent, const QByteArray &text) {
        m_report.Exchanged(sent, QString::fromLatin1(text));
    });
    return dialogue;
}

QString SessionRun::QueryModel()
{
    const QByteArray reply = Dialogue().QueryIdentity();
    m_identity = InstrumentIdentity::Parse(reply);
    m_report.IdentityRead(m_identity);
    return InstrumentDialogue::ModelField(reply);
}
int SessionRun::SetEcho(const QString &mode) { return Dialogue().SetEcho(mode); }
bool SessionRun::SetEchoOnce() { return Dialogue().SetEchoOnce(); }
QString SessionRun::QueryHardwareId() { return Dialogue().QueryHardwareId(); }
int SessionRun::SendHostIdentity() { return Dialogue().SendHostIdentity(); }
int SessionRun::SendUpdateCommand(const QString &command)
{
    return Dialogue().SendUpdateCommand(command.toLatin1());
}

void SessionRun::OpenSerial(const SerialRoadSettings &road)
{
    m_port.OpenSerialDevice(m_settings.SerialDeviceFor(road), road.baudRate, 8, 0, 0);
}

QString SessionRun::ChooseImage(const QString &hardware)
{
    TakeImage(AppImageFor(hardware));
    m_report.ImageChosen(hardware, m_image);
    return m_image;
}

void SessionRun::TakeImage(const QString &image)
{
    m_image = m_handedImage = image;
}

// A dry run has checked everything an update would: the link goes, and the
// run ends as a successful Start that nothing follows.
void SessionRun::EndDryRun()
{
    ClosePort();
    EndStart(UpdateResult::Succeeded);
}

void SessionRun::EndStart(UpdateResult result)
{
    m_state.Finish();
    m_report.StartEnded(result);
    m_report.Finished(result);
}

// ---- the shared steps -------------------------------------------------------

UpdateResult SessionRun::Guarded(const std::function<UpdateResult()> &steps)
{
    UpdateResult result = UpdateResult::UnexpectedError;
    try {
        result = steps();
        if (!Stopping())
            return result;
    } catch (const CPortException &e) {
        if (!Stopping())
            m_report.ShowError(e.GetErrorMessage().left(kMaxErrorChars));
        result = UpdateResult::LinkError;
    } catch (...) {
        if (!Stopping())
            m_report.ShowError(UpdateTexts::Unexpected());
        result = UpdateResult::UnexpectedError;
    }
    ClosePort();
    return Stopping() ? UpdateResult::Stopped : result;
}

UpdateResult SessionRun::Fail(const QString &model)
{
    m_report.ShowError(UpdateTexts::Connection(model));
    ClosePort();
    return UpdateResult::NotConnected;
}

bool SessionRun::RefuseIncompatible(const QString &model)
{
    if (model != QLatin1String("Morvex") || m_model == model)
        return false;
    m_report.Ask(UpdateQuestion::Incompatible, UpdateTexts::Incompatible(model));
    ClosePort();
    return true;
}

bool SessionRun::CheckPackage()
{
    if (!m_release.CompleteFor(m_image)) {
        m_report.ShowError(UpdateTexts::FileNotFound());
        return false;
    }
    m_report.SetTotalBar(0, std::min<qint64>(m_release.SizesFor(m_image).Sum(), std::numeric_limits<int>::max()));
    return true;
}

bool SessionRun::AlreadyCurrent()
{
    if (!m_settings.skipCurrent)
        return false;
    const QString release = m_release.Version();
    const bool current = !m_identity.firmware.trimmed().isEmpty() && !release.isEmpty()
        && InstrumentIdentity::SameVersion(m_identity.firmware, release);
    if (!current && !(m_settings.leaveAlone && m_settings.leaveAlone(m_identity)))
        return false;
    ClosePort();
    return true;
}

bool SessionRun::RebootWait()
{
    const QString &model = m_model;
    m_report.Status(UpdateStatus::Rebooting, UpdateTexts::Rebooting(model));
    if (!m_stop.SleepFor(m_settings.timings.rebootWait)) // the instrument reboots meanwhile
        return false;
    m_report.Status(UpdateStatus::PressKey, UpdateTexts::PressKey(model));
    return true;
}

// ---- serial road ------------------------------------------------------------

UpdateResult SessionRun::IdentifyAndCheck(const std::function<bool()> &echoOn)
{
    const QString model = QueryModel();
    if (model.isEmpty())
        return Fail(m_model);
    if (RefuseIncompatible(model))
        return UpdateResult::Incompatible;
    if (!echoOn())
        return Fail(m_model);
    const QString hardware = QueryHardwareId();
    if (hardware.contains(QLatin1String("ERR"))) {
        Fail(model);
        return UpdateResult::HardwareIdFailed;
    }
    ChooseImage(hardware);
    if (!CheckPackage()) {
        ClosePort(); // other programs may use the port or connection while the package is fixed
        return UpdateResult::PackageIncomplete;
    }
    return UpdateResult::Succeeded;
}

void SessionRun::ArmedSerial(const SerialRoadSettings &road, bool afterCancel)
{
    // A failing open leaves the road armed all the same.
    try {
        ClosePort();
        OpenSerial(road);
    } catch (const CPortException &) {
    }
    RecordRelease();
    if (!Stopping())
        RunSerialWorker(afterCancel ? m_settings.timings.serialQuietAfterCancel : std::chrono::milliseconds(0));
}

void SessionRun::StartSerial(const SerialRoadSettings &road, bool dryRun)
{
    const UpdateResult result = Guarded([&] {
        if (!ReleaseVerified())
            return UpdateResult::ReleaseDamaged;
        ClosePort();
        OpenSerial(road);
        m_report.LinkOpened(m_settings.SerialDeviceFor(road));

        const UpdateResult checked = IdentifyAndCheck([this] { return SetEcho(QStringLiteral("ON")) < 5; });
        if (checked == UpdateResult::Succeeded && AlreadyCurrent())
            return UpdateResult::AlreadyCurrent;
        if (checked != UpdateResult::Succeeded || dryRun)
            return checked;
        m_report.BeginHistory(); // the update reaches the instrument now
        if (SendUpdateCommand(UpdateCommandFor(m_image, UpdateRoad::Serial)) >= 5)
            return Fail(m_model);
        return UpdateResult::Succeeded;
    });
    if (result == UpdateResult::Stopped)
        return;
    if (result == UpdateResult::Succeeded && dryRun) {
        EndDryRun();
        return;
    }
    if (result != UpdateResult::Succeeded) {
        EndStart(result);
        return;
    }
    if (!RebootWait())
        return;
    m_report.StartEnded(UpdateResult::Succeeded);
    if (m_settings.verifyTimeout.count() > 0) {
        m_proof = [this, road] {
            // The push closed the line after the success mark; the instrument
            // answers on it again once it has restarted.
            try {
                ClosePort();
                OpenSerial(road);
            } catch (const CPortException &) {
            }
            RebootVerifier verifier(m_port, m_stop, m_release.Version());
            return Prove(verifier);
        };
    }
    RunSerialWorker(); // the port stays open for it
}

void SessionRun::RunSerialWorker(std::chrono::milliseconds quietStart)
{
    SerialTransfer transfer(m_port, m_report, m_stop, m_release, m_image, m_state);
    transfer.SetPollInterval(m_settings.timings.serialPoll);
    transfer.SetQuietStart(quietStart);
    transfer.SetFirstRequestWait(m_settings.timings.keyWait);
    const SerialTransfer::Result result = transfer.RunSerialUpdate();
    // The instrument may fetch another image than the one Start chose; the
    // next run's package check follows what it took.
    if (!transfer.ServedImage().isEmpty())
        TakeImage(transfer.ServedImage());
    if (result == SerialTransfer::Result::Succeeded)
        FinishSucceeded();
    else if (result == SerialTransfer::Result::Failed)
        m_report.Finished(UpdateResult::TransferFailed);
}

void SessionRun::FinishSucceeded()
{
    UpdateResult result = UpdateResult::Succeeded;
    if (m_proof) {
        m_state.Verify();
        result = m_proof();
        m_state.Finish();
    }
    if (result != UpdateResult::Stopped)
        m_report.Finished(result);
}

UpdateResult SessionRun::Prove(RebootVerifier &verifier)
{
    RebootVerifier::Timing timing;
    timing.timeout = m_settings.verifyTimeout;
    timing.pollInterval = m_settings.verifyPoll;
    verifier.SetTiming(timing);
    m_report.Status(UpdateStatus::Verifying, UpdateTexts::Verifying());
    const RebootVerifier::Result proof = verifier.Run();
    switch (proof.outcome) {
    case RebootVerifier::Outcome::Verified:
        m_report.Verified(proof.firmware);
        return UpdateResult::Succeeded;
    case RebootVerifier::Outcome::VersionMismatch:
        m_report.ShowError(proof.error);
        return UpdateResult::VersionMismatch;
    case RebootVerifier::Outcome::NoReturn:
        m_report.ShowError(proof.error);
        return UpdateResult::NoReturn;
    case RebootVerifier::Outcome::Stopped:
        break;
    }
    return UpdateResult::Stopped;
}

// ---- LAN road ---------------------------------------------------------------

void SessionRun::Lan(const LanRoadSettings *start, bool dryRun, const QString &follow)
{
    // Until an update command names this PC to an instrument, any client
    // counts, unless a failed Start has talked to one: then that one.
    if (LanMonitorSource *source = m_settings.lanSource) {
        if (follow.isEmpty())
            source->FollowAll();
        else
            source->FollowPeer(QHostAddress(follow));
    }
    CommandRecord commands(m_settings.lanSource, m_report.Recorder());
    if (!start) {
        commands.Attach(); // any client is the instrument here
        RecordRelease();
        RunLanMonitor(true, m_release.CompleteFor(m_image), false, QString());
        return;
    }

    // The counters start from here: the instrument may log in as soon as it
    // has rebooted, before this run's monitor begins.
    if (LanMonitorSource *source = m_settings.lanSource) {
        source->ClearRequestedFile();
        source->ResetFilesSent();
        source->ResetBytesSent();
    }
    QString peer; // the instrument this Start talks to
    const UpdateResult result = Guarded([&] {
        if (!ReleaseVerified())
            return UpdateResult::ReleaseDamaged;
        ClosePort();
        m_port.ConnectTcp(start->address, start->tcpPort);
        peer = m_port.PeerAddress();
        m_report.LinkOpened(QStringLiteral("%1:%2").arg(start->address).arg(start->tcpPort));

        const UpdateResult checked = IdentifyAndCheck([this] { return SetEchoOnce(); });
        if (checked == UpdateResult::Succeeded && AlreadyCurrent())
            return UpdateResult::AlreadyCurrent;
        if (checked != UpdateResult::Succeeded || dryRun)
            return checked;
        SendHostIdentity(); // the instrument may know the PC already: go on either way
        // From the update command on, the monitor and the transcript follow only
        // the instrument's own sessions: it may log in as soon as REBOOT has left,
        // before the command's last wait is over.
        if (LanMonitorSource *source = m_settings.lanSource)
            source->FollowPeer(QHostAddress(m_port.PeerAddress()));
        commands.Attach();
        m_report.BeginHistory(); // the update reaches the instrument now
        if (SendUpdateCommand(UpdateCommandFor(m_image, UpdateRoad::Lan)) >= 5)
            return Fail(m_model);
        return UpdateResult::Succeeded;
    });
    if (result == UpdateResult::Stopped)
        return;
    if (result == UpdateResult::Succeeded && dryRun) {
        EndDryRun();
        return;
    }
    if (dryRun || result == UpdateResult::AlreadyCurrent) {
        EndStart(result);
        return;
    }
    if (result != UpdateResult::Succeeded) {
        m_report.StartEnded(result);
        // The road stays armed: the monitor goes on watching, with the sizes
        // of the image now chosen, and says nothing more about the package.
        // An instrument this Start has talked to is the one it follows; any
        // other client of the file server is not it.
        if (LanMonitorSource *source = m_settings.lanSource) {
            if (peer.isEmpty())
                source->FollowAll();
            else
                source->FollowPeer(QHostAddress(peer));
        }
        commands.Attach();
        RunLanMonitor(false, true, true, QString());
        return;
    }
    if (!RebootWait())
        return;
    m_report.StartEnded(UpdateResult::Succeeded);
    if (m_settings.verifyTimeout.count() > 0) {
        m_proof = [this, address = start->address, port = start->tcpPort] {
            ClosePort(); // the instrument drops it as it restarts
            RebootVerifier verifier(address, port, m_stop, m_release.Version());
            return Prove(verifier);
        };
    }
    RunLanMonitor(false, true, true, m_image); // the TCP connection stays open meanwhile
}

void SessionRun::RunLanMonitor(bool announceMissing, bool complete, bool keepCounters, const QString &image)
{
    // The road is armed already: by ArmLan, or by the Start this run began with.
    auto check = [sizes = m_release.SizesFor(m_image), complete = complete || !announceMissing] {
        LanMonitor::PackageCheck result;
        result.complete = complete;
        result.sizes = sizes;
        return result;
    };
    const QString updateDir = m_release.UpdateDir();
    auto fileSize = [updateDir](const QString &name) { return LanMonitorFileSize::Query(updateDir, name); };

    if (!m_settings.lanSource)
        return; // nothing to watch: the face has given no file server
    LanMonitorSource &source = *m_settings.lanSource;
    LanMonitor monitor(m_report, source, check, fileSize, m_settings.timings.lanMonitor);
    monitor.SetKeepCounters(keepCounters);
    monitor.SetImage(image);
    monitor.FollowState(&m_state);
    switch (monitor.Run(m_stop)) {
    case LanMonitor::Outcome::Succeeded:
        m_state.Finish();
        FinishSucceeded();
        break;
    case LanMonitor::Outcome::GaveUp:
        // The instrument never came back after the stall; the link goes with the run.
        m_state.Finish();
        m_report.Finished(UpdateResult::TransferFailed);
        break;
    case LanMonitor::Outcome::Stopped:
        break;
    }
}
