/*
 * Arms or starts one update run at a time. Each entry point stops and joins the run in progress,
 * reads the release, builds a transcript plan, marks the engine's state and hands a closure to
 * Begin, which runs it on a fresh worker thread. That thread gets its own copies of the settings
 * and the release, but works on the session's port, state and image choice in place. So the join
 * has to come before the image choice is read again, and the state has to be set before the new
 * thread starts.
 */
#include "session/UpdateSession.h"

#include "link/CPort.h"
#include "link/CPortException.h"
#include "session/LanMonitorSource.h"
#include "session/SessionRun.h"
#include "session/RunReporter.h"
#include "session/RunHistory.h"
#include "session/UpdateTexts.h"
#include "common/WorkerThread.h"

#include <QFileInfo>

UpdateSession::UpdateSession(UpdateEvents &face, QString packageFolder, QString model, Settings settings)
    : m_face(face)
    , m_packageFolder(std::move(packageFolder))
    , m_model(std::move(model))
    , m_settings(std::move(settings))
    , m_port(std::make_unique<CPort>())
{
}

UpdateSession::~UpdateSession()
{
    // The worker's closures hold this, so the thread must be joined before the members are
    // destroyed.
    Stop();
}

QString UpdateSession::SerialConfirmationText()
{
    return UpdateTexts::SerialConfirmation();
}

QString UpdateSession::ConnectionMessage(const QString &model)
{
    return UpdateTexts::Connection(model);
}

QString UpdateSession::TranscriptPath() const
{
    // A new run's recorder has no path until its transcript opens; until then the path saved by
    // Begin from an earlier run is returned.
    const QString latest = m_recorder ? m_recorder->Path() : QString();
    return latest.isEmpty() ? m_lastTranscript : latest;
}

QString UpdateSession::TranscriptError() const
{
    return m_recorder ? m_recorder->Error() : QString();
}

Release UpdateSession::ReadRelease() const
{
    // Reads m_appImage, which a run may change on its own thread, so call it only after Stop has
    // joined that thread.
    return Release::Read(m_packageFolder, m_appImage);
}

TranscriptRecorder::Plan UpdateSession::TranscriptPlan(const Release &release, UpdateRoad road, const QString &label,
                                                       QList<QPair<QString, QString>> settings, bool dryRun) const
{
    TranscriptRecorder::Plan plan;
    plan.road = road;
    plan.label = label;
    plan.folder = m_settings.transcriptFolder;
    plan.path = m_settings.transcriptPath;
    plan.release = release;
    plan.image = m_appImage;
    plan.onWriteFailure = m_settings.onTranscriptFailure;
    // The recorder writes these in list order: the road, then the caller's own settings, then the
    // entries common to both roads.
    plan.settings << qMakePair(QStringLiteral("road"),
                               road == UpdateRoad::Serial ? QStringLiteral("serial") : QStringLiteral("lan"));
    plan.settings << settings;
    plan.settings << qMakePair(QStringLiteral("release"), QFileInfo(m_packageFolder).absoluteFilePath())
                  << qMakePair(QStringLiteral("model"), m_model)
                  << qMakePair(QStringLiteral("version"), release.VersionLine())
                  << qMakePair(QStringLiteral("dry run"), dryRun ? QStringLiteral("yes") : QStringLiteral("no"));
    return plan;
}

// False only when a fixed path fails to open. With no fixed path, openInRun comes back true and
// nothing is opened yet; with one, it comes back false so that the run does not open the
// transcript a second time.
bool UpdateSession::PrepareStartTranscript(const std::shared_ptr<TranscriptRecorder> &recorder, bool &openInRun)
{
    openInRun = m_settings.transcriptPath.isEmpty();
    if (openInRun || recorder->Open())
        return true;
    m_recorder = recorder; // for TranscriptError()
    return false;
}

void UpdateSession::Begin(Body body, std::shared_ptr<TranscriptRecorder> recorder, const Release &release,
                          bool openTranscript)
{
    // Saved before the recorder is replaced, and only when it wrote something, so an armed run
    // that never transferred does not erase the last known path.
    if (m_recorder && !m_recorder->Path().isEmpty())
        m_lastTranscript = m_recorder->Path();
    m_recorder = recorder;
    // Each run has a reporter of its own: a stop silences it for good.
    auto report = std::make_shared<RunReporter>(m_face);
    m_runHistory.reset();
    // The recorder is needed here because its plan supplies the row's road and target.
    if (m_settings.history && recorder) {
        const TranscriptRecorder::Plan &plan = recorder->GetPlan();
        HistoryStart start;
        start.face = m_settings.face;
        start.road = plan.road == UpdateRoad::Serial ? QStringLiteral("serial") : QStringLiteral("lan");
        start.target = plan.label;
        start.releaseFolder = QFileInfo(m_packageFolder).absoluteFilePath();
        start.releaseVersion = release.Version();
        m_runHistory = std::make_shared<RunHistory>(m_settings.history, start);
        report->SetHistory(m_runHistory);
    }
    // The move comes last, since the recorder is still read above; m_recorder keeps a share for
    // Stop and the path queries.
    report->SetRecorder(std::move(recorder));
    // settings is captured by value, so a later Configure cannot change a run that has begun.
    m_workerThread = std::make_unique<WorkerThread>(
        [this, report, body = std::move(body), openTranscript, settings = m_settings, release](WorkerStop &stop) {
            if (openTranscript)
                report->Recorder()->Open(); // a failure leaves this update without one
            SessionRun run({settings, m_packageFolder, release, m_model, *m_port, m_state, *report, stop, m_appImage,
                            m_digests});
            body(run);
            // Whatever ended the run, the link goes with it, on this thread
            // (closing a tty may wait for its output).
            try {
                // A failing close is swallowed so that the state reset below is still reached.
                if (m_port->IsConnected())
                    m_port->Close();
            } catch (const CPortException &) {
            }
            m_state.Reset(); // the run is over once its link is closed
        },
        [this, report] {
            // The wake-up for a stop: a run may be waiting on the face's answer or on the port, so
            // both waits are ended.
            report->Cancel();
            m_port->Interrupt();
        });
}

void UpdateSession::Stop(UpdateResult outcome)
{
    if (!m_workerThread)
        return;
    // Joined before the transcript and history are ended, so the run's own thread can add nothing
    // after the result.
    m_workerThread->Stop(); // request, wake-up, join
    m_workerThread.reset();
    if (m_recorder)
        m_recorder->End(outcome); // an update in progress; nothing when it has ended
    if (m_runHistory) {
        QString error;
        m_runHistory->End(outcome, QString(), error); // nothing when not begun or ended
        m_runHistory.reset();
    }
    // Cleared only after the join: the old run sees the interrupt for as long as it lives, and the
    // next run does not inherit it.
    m_port->ClearInterrupt();
    m_state.Reset();
}

namespace {

QList<QPair<QString, QString>> SerialSettingsText(const QString &device, int baudRate)
{
    return {{QStringLiteral("port"), device}, {QStringLiteral("baud"), QString::number(baudRate)}};
}

} // namespace

void UpdateSession::ArmSerial(const SerialSettings &settings, bool afterCancel)
{
    Stop();
    SerialSettings resolved = settings;
    resolved.device = m_settings.SerialDeviceFor(settings);
    // Refers into resolved, whose device was set just above; the closure below takes its own copy.
    const QString &device = *resolved.device;
    const Release release = ReadRelease();
    auto recorder = std::make_shared<TranscriptRecorder>(
        TranscriptPlan(release, UpdateRoad::Serial, device, SerialSettingsText(device, settings.baudRate), false));
    // Set before the thread exists; afterwards, a run that ends quickly could reset the state
    // first and leave it marked as running.
    m_state.BeginRun();
    // openTranscript stays false: an armed road's transcript waits until a transfer begins.
    Begin([resolved, afterCancel](SessionRun &run) { run.ArmedSerial(resolved, afterCancel); }, std::move(recorder),
          release);
}

// A false return still leaves the earlier run stopped, but the state is untouched because the
// transcript is checked before BeginRun.
bool UpdateSession::StartSerial(const SerialSettings &settings, bool dryRun)
{
    Stop();
    SerialSettings resolved = settings;
    resolved.device = m_settings.SerialDeviceFor(settings);
    const QString &device = *resolved.device;
    const Release release = ReadRelease();
    auto recorder = std::make_shared<TranscriptRecorder>(
        TranscriptPlan(release, UpdateRoad::Serial, device, SerialSettingsText(device, settings.baudRate), dryRun));
    bool openInRun = false;
    if (!PrepareStartTranscript(recorder, openInRun))
        return false;
    m_state.BeginRun();
    Begin([resolved, dryRun](SessionRun &run) { run.StartSerial(resolved, dryRun); }, std::move(recorder), release,
          openInRun);
    return true;
}

void UpdateSession::ArmLan(const QString &follow)
{
    Stop();
    m_state.Arm(); // at once: a road switch right after must see the monitor
    const int ftpPort = m_settings.lanSource ? m_settings.lanSource->ServerPort() : 0;
    const Release release = ReadRelease();
    // The label is empty because an armed LAN road has no address from a Start; the port reads 0
    // when there is no LAN source.
    auto recorder = std::make_shared<TranscriptRecorder>(TranscriptPlan(
        release, UpdateRoad::Lan, QString(), {{QStringLiteral("ftp port"), QString::number(ftpPort)}}, false));
    Begin([follow](SessionRun &run) { run.Lan(nullptr, false, follow); }, std::move(recorder), release);
}

bool UpdateSession::StartLan(const LanSettings &settings, bool dryRun)
{
    Stop();
    const int ftpPort = m_settings.lanSource ? m_settings.lanSource->ServerPort() : 0;
    const Release release = ReadRelease();
    auto recorder = std::make_shared<TranscriptRecorder>(
        TranscriptPlan(release, UpdateRoad::Lan, settings.address,
                       {{QStringLiteral("host"), settings.address},
                        {QStringLiteral("tcp port"), QString::number(settings.tcpPort)},
                        {QStringLiteral("ftp port"), dryRun ? QStringLiteral("none") : QString::number(ftpPort)}},
                       dryRun));
    bool openInRun = false;
    if (!PrepareStartTranscript(recorder, openInRun))
        return false;
    // The monitor follows the Start on this run: armed from its first step.
    if (dryRun)
        m_state.BeginRun();
    else
        m_state.Arm();
    // The pointer is to the closure's own copy of the settings, which lives as long as the body
    // runs, not to the caller's argument.
    Begin([settings, dryRun](SessionRun &run) { run.Lan(&settings, dryRun); }, std::move(recorder), release,
          openInRun);
    return true;
}
