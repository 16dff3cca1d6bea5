#include "session/UpdateSession.h"

#include "link/CPort.h"
#include "link/CPortException.h"
#include "session/LanMonitorSource.h"
#include "session/SessionRun.h"
#include "release/ReleaseVersion.h"
#include "session/RunHistory.h"
#include "release/UpdatePackage.h"
#include "session/UpdateTexts.h"
#include "common/WorkerThread.h"

#include <QFileInfo>

UpdateSession::UpdateSession(UpdateEvents &face, QString packageFolder, QString model)
    : m_face(face)
    , m_strPackageFolder(std::move(packageFolder))
    , m_strModel(std::move(model))
    , m_pPort(std::make_unique<CPort>())
{
}

UpdateSession::~UpdateSession()
{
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
    const QString latest = m_pRecorder ? m_pRecorder->Path() : QString();
    return latest.isEmpty() ? m_strLastTranscript : latest;
}

QString UpdateSession::TranscriptError() const
{
    return m_pRecorder ? m_pRecorder->Error() : QString();
}

QString UpdateSession::SerialDeviceFor(const SerialSettings &settings) const
{
    if (settings.device)
        return *settings.device;
    return m_strSerialDevice.isEmpty() ? CPort::DeviceForComPort(settings.comPort) : m_strSerialDevice;
}

TranscriptRecorder::Plan UpdateSession::TranscriptPlan(UpdateRoad road, const QString &label,
                                                       QList<QPair<QString, QString>> settings, bool dryRun) const
{
    UpdatePackage package(m_strPackageFolder);
    package.ReadVersionFile();
    TranscriptRecorder::Plan plan;
    plan.road = road;
    plan.label = label;
    plan.folder = m_strTranscriptFolder;
    plan.path = m_strTranscriptPath;
    plan.packageFolder = m_strPackageFolder;
    plan.image = m_strAppImage;
    plan.onWriteFailure = m_onTranscriptFailure;
    plan.settings << qMakePair(QStringLiteral("road"),
                               road == UpdateRoad::Serial ? QStringLiteral("serial") : QStringLiteral("lan"));
    plan.settings << settings;
    plan.settings << qMakePair(QStringLiteral("release"), QFileInfo(m_strPackageFolder).absoluteFilePath())
                  << qMakePair(QStringLiteral("model"), m_strModel)
                  << qMakePair(QStringLiteral("version"), package.VersionText())
                  << qMakePair(QStringLiteral("dry run"), dryRun ? QStringLiteral("yes") : QStringLiteral("no"));
    return plan;
}

bool UpdateSession::PrepareStartTranscript(const std::shared_ptr<TranscriptRecorder> &recorder, bool &openInRun)
{
    openInRun = m_strTranscriptPath.isEmpty();
    if (openInRun || recorder->Open())
        return true;
    m_pRecorder = recorder; // for TranscriptError()
    return false;
}

void UpdateSession::Begin(Body body, std::shared_ptr<TranscriptRecorder> recorder, bool openTranscript)
{
    if (m_pRecorder && !m_pRecorder->Path().isEmpty())
        m_strLastTranscript = m_pRecorder->Path();
    m_pRecorder = recorder;
    // Each run has a reporter of its own: a stop silences it for good.
    auto report = std::make_shared<RunReporter>(m_face);
    m_pRunHistory.reset();
    if (m_history && recorder) {
        const TranscriptRecorder::Plan &plan = recorder->GetPlan();
        HistoryStart start;
        start.face = m_strFace;
        start.road = plan.road == UpdateRoad::Serial ? QStringLiteral("serial") : QStringLiteral("lan");
        start.target = plan.label;
        start.releaseFolder = QFileInfo(m_strPackageFolder).absoluteFilePath();
        start.releaseVersion = ReleaseVersion(m_strPackageFolder);
        m_pRunHistory = std::make_shared<RunHistory>(m_history, start);
        report->SetHistory(m_pRunHistory);
    }
    report->SetRecorder(std::move(recorder));
    m_pWorkerThread = std::make_unique<WorkerThread>(
        [this, report, body = std::move(body), openTranscript](WorkerStop &stop) {
            if (openTranscript)
                report->Recorder()->Open(); // a failure leaves this update without one
            Run run(*this, *report, stop);
            body(run);
            // Whatever ended the run, the link goes with it, on this thread
            // (closing a tty may wait for its output).
            try {
                if (m_pPort->IsConnected())
                    m_pPort->Close();
            } catch (const CPortException &) {
            }
        },
        [this, report] {
            report->Cancel();
            m_pPort->Interrupt();
        });
}

void UpdateSession::Stop(UpdateResult outcome)
{
    if (!m_pWorkerThread)
        return;
    m_pWorkerThread->Stop(); // request, wake-up, join
    m_pWorkerThread.reset();
    if (m_pRecorder)
        m_pRecorder->End(outcome); // an update in progress; nothing when it has ended
    if (m_pRunHistory) {
        QString error;
        m_pRunHistory->End(outcome, QString(), error); // nothing when not begun or ended
        m_pRunHistory.reset();
    }
    m_pPort->ClearInterrupt();
    m_bWorkerBusy.store(false);
}

bool UpdateSession::IsRunning() const
{
    return m_pWorkerThread && !m_pWorkerThread->IsFinished();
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
    resolved.device = SerialDeviceFor(settings);
    const QString &device = *resolved.device;
    auto recorder = std::make_shared<TranscriptRecorder>(
        TranscriptPlan(UpdateRoad::Serial, device, SerialSettingsText(device, settings.baudRate), false));
    Begin([resolved, afterCancel](Run &run) { run.ArmedSerial(resolved, afterCancel); }, std::move(recorder));
}

bool UpdateSession::StartSerial(const SerialSettings &settings, bool dryRun)
{
    Stop();
    SerialSettings resolved = settings;
    resolved.device = SerialDeviceFor(settings);
    const QString &device = *resolved.device;
    auto recorder = std::make_shared<TranscriptRecorder>(
        TranscriptPlan(UpdateRoad::Serial, device, SerialSettingsText(device, settings.baudRate), dryRun));
    bool openInRun = false;
    if (!PrepareStartTranscript(recorder, openInRun))
        return false;
    Begin([resolved, dryRun](Run &run) { run.StartSerial(resolved, dryRun); }, std::move(recorder), openInRun);
    return true;
}

void UpdateSession::ArmLan(const QString &follow)
{
    Stop();
    m_bWorkerBusy.store(true); // at once: a road switch right after must see the monitor
    const int ftpPort = m_lanSource ? m_lanSource->ServerPort() : 0;
    auto recorder = std::make_shared<TranscriptRecorder>(TranscriptPlan(
        UpdateRoad::Lan, QString(), {{QStringLiteral("ftp port"), QString::number(ftpPort)}}, false));
    Begin([follow](Run &run) { run.Lan(nullptr, false, follow); }, std::move(recorder));
}

bool UpdateSession::StartLan(const LanSettings &settings, bool dryRun)
{
    Stop();
    const int ftpPort = m_lanSource ? m_lanSource->ServerPort() : 0;
    auto recorder = std::make_shared<TranscriptRecorder>(
        TranscriptPlan(UpdateRoad::Lan, settings.address,
                       {{QStringLiteral("host"), settings.address},
                        {QStringLiteral("tcp port"), QString::number(settings.tcpPort)},
                        {QStringLiteral("ftp port"), dryRun ? QStringLiteral("none") : QString::number(ftpPort)}},
                       dryRun));
    bool openInRun = false;
    if (!PrepareStartTranscript(recorder, openInRun))
        return false;
    m_bWorkerBusy.store(!dryRun); // the monitor follows the Start on this run
    Begin([settings, dryRun](Run &run) { run.Lan(&settings, dryRun); }, std::move(recorder), openInRun);
    return true;
}
