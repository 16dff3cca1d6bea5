// The dialog's side of the workers: starting, stopping and the serial road.
#include "CUpdateDlg.h"

#include "CPort.h"
#include "CPortException.h"
#include "QueuedView.h"
#include "WorkerThread.h"

#include <cstdlib>
#include <utility>

void CUpdateDlg::StartWorker(WorkerBody body)
{
    StopWorker();
    const quint64 generation = ++m_nWorkerGeneration;
    auto view = std::make_shared<QueuedView>(
        this, *this, [this, generation] { return generation == m_nWorkerGeneration; });
    CPort *port = m_pPort.get();
    m_pWorkerThread = std::make_unique<WorkerThread>(
        [view, body = std::move(body)](WorkerStop &stop) { body(*view, stop); },
        [view, port] {
            port->Interrupt();
            view->Wake();
        });
}

void CUpdateDlg::StopWorker()
{
    if (!m_pWorkerThread)
        return;
    ++m_nWorkerGeneration; // whatever the worker has queued is dropped from now on
    m_pWorkerThread->Stop();
    m_pWorkerThread.reset();
    m_pPort->ClearInterrupt();
    m_bWorkerBusy.store(false);
    if (m_workerBox)
        m_workerBox->reject();
}

void CUpdateDlg::ArmSerialLink()
{
    if (m_bWorkerBusy.load()) {
        StopWorker();
        StopFileServer();
    }
    StartSerialWorker(true); // also joins a worker that has ended by itself
}

void CUpdateDlg::StartSerialWorker(bool reopenPort)
{
    const SerialPackage package = PackageSnapshot();
    const int comPort = m_nComPort + 1;
    const int baudRate = std::atoi(m_strBaudRate.toLatin1().constData());
    // Only the re-arm after a Cancel; a worker that Start hands the port to
    // must answer the instrument's first request.
    const bool quiet = std::exchange(m_bCancelled, false) && reopenPort;
    const auto quietStart = quiet ? m_timings.serialQuietAfterCancel : std::chrono::milliseconds(0);
    StartWorker([this, package, reopenPort, comPort, baudRate, quietStart](QueuedView &view, WorkerStop &stop) {
        if (reopenPort) {
            // The open runs here, not on the GUI thread: a tty open or close
            // may block. A failing open leaves the road armed all the same.
            try {
                ClosePort();
                m_pPort->OpenSerial(comPort, baudRate, 8, 0, 0);
            } catch (const CPortException &) {
            }
        }
        if (!stop.Requested())
            RunSerialUpdate(view, stop, package, quietStart);
    });
}

void CUpdateDlg::RunSerialUpdate(UpdateView &view, WorkerStop &stop, const SerialPackage &package,
                                 std::chrono::milliseconds quietStart)
{
    SerialTransfer transfer(*m_pPort, view, stop, package, m_bWorkerBusy);
    transfer.SetPollInterval(m_timings.serialPoll);
    transfer.SetQuietStart(quietStart);
    transfer.RunSerialUpdate();
}

void CUpdateDlg::ClosePort()
{
    if (m_pPort && m_pPort->IsConnected())
        m_pPort->Close();
}
