#include "LanMonitor.h"

#include "LanMonitorSource.h"
#include "UpdateView.h"
#include "WorkerStop.h"

#include <algorithm>
#include <limits>

namespace {

const QString kFileNotFound = QStringLiteral("File not found!\nCan't start update");
const QString kInProgress = QStringLiteral("Update in progress...");
const QString kTimedOut = QStringLiteral("Connection timed out, aborting transfer");
const QString kFileLabel = QStringLiteral("File");
const QString kTotalLabel = QStringLiteral("Entire update");
const QString kNewVers = QStringLiteral("newvers");

// The version file counts as this many bytes when the bytes of the files
// before the current one are subtracted, whatever its real size.
constexpr int kNewVersServedSize = 1000;

int ClampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

LanMonitor::LanMonitor(UpdateView &view, LanMonitorSource &source, CheckPackageFunction checkPackage,
                       FileSizeFunction fileSize)
    : LanMonitor(view, source, std::move(checkPackage), std::move(fileSize), Timing{})
{
}

LanMonitor::LanMonitor(UpdateView &view, LanMonitorSource &source, CheckPackageFunction checkPackage,
                       FileSizeFunction fileSize, Timing timing)
    : m_view(view)
    , m_source(source)
    , m_checkPackage(std::move(checkPackage))
    , m_fileSize(std::move(fileSize))
    , m_timing(timing)
{
}

LanMonitor::Outcome LanMonitor::Run(WorkerStop &stop)
{
    Attempt attempt;
    if (!m_keepCounters)
        m_source.ClearRequestedFile();

    const PackageCheck package = m_checkPackage ? m_checkPackage() : PackageCheck{};
    if (stop.Requested())
        return Outcome::Stopped;
    m_sizes = package.sizes;
    if (package.complete) {
        m_view.SetTotalRange(0, TotalRange());
        m_view.SetTotalPos(0);
    } else {
        // The monitor runs on regardless; the instrument may still fetch what is there.
        m_view.ShowError(kFileNotFound);
        if (stop.Requested())
            return Outcome::Stopped;
    }

    if (!m_keepCounters) {
        m_source.ResetFilesSent();
        m_source.ResetBytesSent();
    }
    m_filesExpected = 5;

    do {
        if (stop.Requested())
            return Outcome::Stopped;
        ShowProgress(attempt);
        m_view.SetTotalPos(m_source.GetBytesSent());

        if (attempt.transferActive) {
            const int before = m_source.GetBytesSent();
            if (!Sleep(stop, m_timing.transferPoll))
                return Outcome::Stopped;
            const int after = m_source.GetBytesSent();
            attempt.idlePolls = after == before ? attempt.idlePolls + 1 : 0;
            m_view.TimeAddProgress(double(after) - double(before));
            if (attempt.idlePolls >= m_timing.stallPolls && !HandleStall(attempt, stop))
                return Outcome::Stopped;
        } else if (!Sleep(stop, m_timing.waitingPoll)) {
            return Outcome::Stopped;
        }
    } while (m_source.GetFilesSent() < m_filesExpected);

    if (stop.Requested())
        return Outcome::Stopped;
    m_source.ResetFilesSent();
    m_source.ResetBytesSent();
    m_view.TimeReset();
    m_view.ShowUpdateSuccess();
    if (stop.Requested())
        return Outcome::Stopped;
    m_view.EndDialog();
    return Outcome::Succeeded;
}

// One round's display, by the number of downloads completed so far.
void LanMonitor::ShowProgress(Attempt &attempt)
{
    const int k = m_source.GetFilesSent();
    const QString name = m_source.GetRequestedFile();
    // A monitor that begins while the instrument is already fetching (it
    // follows a Start that kept the counters) never sees the count at 0.
    if (k > 0 && !attempt.transferActive && m_source.GetBytesSent() > 0)
        BeginTransfer(attempt);
    switch (k) {
    case 0:
        if (!name.isEmpty())
            SetFileBar(name, attempt.names, k);
        attempt.names[0] = name;
        if (m_source.GetBytesSent() > 0) {
            // The server's greeting already counts: the instrument is here.
            BeginTransfer(attempt);
            m_view.SetFileLabel(name);
        } else {
            m_view.SetFileLabel(kFileLabel);
        }
        break;
    case 1:
    case 3:
        m_view.SetFileLabel(name);
        SetFileBar(name, attempt.names, k);
        attempt.names[k] = name;
        break;
    case 2:
        // Instruments that fetch the version file third fetch five files; others four.
        m_view.SetFileLabel(name);
        if (name.toLower() == kNewVers) {
            m_view.SetFileRange(0, 100);
            m_view.SetFilePos(100);
            m_filesExpected = 5;
        } else {
            SetFileBar(name, attempt.names, k);
            m_filesExpected = 4;
        }
        attempt.names[2] = name;
        break;
    case 4:
        m_view.SetFileLabel(name);
        SetFileBar(name, attempt.names, k);
        break;
    default:
        break;
    }
}

void LanMonitor::BeginTransfer(Attempt &attempt)
{
    m_view.TimeSetTotal(double(m_sizes.Sum()));
    m_view.SetInfoText(kInProgress);
    m_view.LockControls();
    attempt.transferActive = true;
    if (!attempt.timerStarted) {
        m_view.TimeStart();
        attempt.timerStarted = true;
    }
}

void LanMonitor::SetFileBar(const QString &name, const ServedNames &names, int k)
{
    m_view.SetFileRange(0, ServedFileSize(name));
    m_view.SetFilePos(BytesIntoCurrentFile(names, k));
}

// Eight seconds without a byte: tell the user, reset the display and wait
// for a fresh attempt. False when the worker was stopped meanwhile.
bool LanMonitor::HandleStall(Attempt &attempt, WorkerStop &stop)
{
    m_view.TimeReset();
    m_view.ShowError(kTimedOut);
    if (stop.Requested())
        return false;
    m_view.ResetUi();
    m_view.SetFileLabel(kFileLabel);
    m_view.SetTotalLabel(kTotalLabel);
    m_source.ResetBytesSent();
    m_source.ResetFilesSent();
    m_source.ClearRequestedFile();
    attempt.idlePolls = 0;
    attempt.transferActive = false;
    attempt.timerStarted = false;
    m_view.SetFileRange(0, 1);
    m_view.SetTotalRange(0, TotalRange());
    m_view.SetFilePos(0);
    m_view.SetTotalPos(0);
    return true;
}

bool LanMonitor::Sleep(WorkerStop &stop, std::chrono::milliseconds duration)
{
    if (!m_sleep)
        return stop.SleepFor(duration);
    return m_sleep(duration) && !stop.Requested();
}

int LanMonitor::TotalRange() const
{
    return ClampToInt(m_sizes.Sum());
}

int LanMonitor::ServedFileSize(QString name) const
{
    if (name == kNewVers)
        return kNewVersServedSize;
    return m_fileSize ? m_fileSize(name) : 0;
}

int LanMonitor::BytesIntoCurrentFile(const ServedNames &names, int k) const
{
    if (k < 0 || k > 4)
        return 0;
    qint64 bytes = m_source.GetBytesSent();
    for (int i = 0; i < k; ++i)
        bytes -= ServedFileSize(names[size_t(i)]);
    return ClampToInt(std::max<qint64>(bytes, 0));
}
