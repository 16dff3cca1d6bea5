#include "UpdateSession.h"

#include "CPort.h"
#include "CPortException.h"
#include "SessionRun.h"
#include "WorkerThread.h"

UpdateSession::UpdateSession(UpdateFace &face, QString packageFolder, QString model)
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
    return QStringLiteral("The serial update can take up to 40 minutes.     \r\nDo you wish to continue?\r\n");
}

QString UpdateSession::ConnectionMessage(const QString &model)
{
    return QStringLiteral("Can't start update!\r\nMake sure your %1 is connected    ").arg(model);
}

void UpdateSession::Begin(Body body)
{
    // Each run has a view of its own: a stop silences it for good.
    auto view = std::make_shared<EngineView>(m_face);
    m_pWorkerThread = std::make_unique<WorkerThread>(
        [this, view, body = std::move(body)](WorkerStop &stop) {
            Run run(*this, *view, stop);
            body(run);
            // Whatever ended the run, the link goes with it, on this thread
            // (closing a tty may wait for its output).
            try {
                if (m_pPort->IsConnected())
                    m_pPort->Close();
            } catch (const CPortException &) {
            }
        },
        [this, view] {
            view->Cancel();
            m_pPort->Interrupt();
        });
}

void UpdateSession::Stop()
{
    if (!m_pWorkerThread)
        return;
    m_pWorkerThread->Stop(); // request, wake-up, join
    m_pWorkerThread.reset();
    m_pPort->ClearInterrupt();
    m_bWorkerBusy.store(false);
}

bool UpdateSession::IsRunning() const
{
    return m_pWorkerThread && !m_pWorkerThread->IsFinished();
}

void UpdateSession::ArmSerial(const SerialSettings &settings, bool afterCancel)
{
    Stop();
    Begin([settings, afterCancel](Run &run) { run.ArmedSerial(settings, afterCancel); });
}

void UpdateSession::StartSerial(const SerialSettings &settings, bool dryRun)
{
    Stop();
    Begin([settings, dryRun](Run &run) { run.StartSerial(settings, dryRun); });
}

void UpdateSession::ArmLan()
{
    Stop();
    m_bWorkerBusy.store(true); // at once: a road switch right after must see the monitor
    Begin([](Run &run) { run.Lan(nullptr); });
}

void UpdateSession::StartLan(const LanSettings &settings, bool dryRun)
{
    Stop();
    m_bWorkerBusy.store(!dryRun); // the monitor follows the Start on this run
    Begin([settings, dryRun](Run &run) { run.Lan(&settings, dryRun); });
}
