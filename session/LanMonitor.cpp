#include "session/LanMonitor.h"

#include "session/EngineState.h"
#include "session/RunReporter.h"
#include "session/UpdateTexts.h"
#include "common/WorkerStop.h"

#include <algorithm>
#include <limits>

namespace {

const QString kNewVers = QStringLiteral("newvers");

// The version file counts as this many bytes when the bytes of the files
// before the current one are subtracted, whatever its real size.
constexpr int kNewVersServedSize = 1000;

int ClampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A bar position no further than its full range (an empty range caps nothing).
int CapAt(int pos, int upper)
{
    return upper > 0 ? std::min(pos, upper) : pos;
}

// A served file by its own name, whatever folder or case it was asked with.
QString BaseName(const QString &name)
{
    return name.section(QLatin1Char('/'), -1).toLower();
}

} // namespace

LanMonitor::LanMonitor(RunReporter &report, LanMonitorSource &source, CheckPackageFunction checkPackage,
                       FileSizeFunction fileSize)
    : LanMonitor(report, source, std::move(checkPackage), std::move(fileSize), Timing{})
{
}

LanMonitor::LanMonitor(RunReporter &report, LanMonitorSource &source, CheckPackageFunction checkPackage,
                       FileSizeFunction fileSize, Timing timing)
    : m_report(report)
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
        m_report.SetTotalBar(0, TotalRange());
    } else {
        // The monitor runs on regardless; the instrument may still fetch what is there.
        m_report.ShowError(UpdateTexts::FileNotFound());
        if (stop.Requested())
            return Outcome::Stopped;
    }

    if (!m_keepCounters) {
        m_source.ResetFilesSent();
        m_source.ResetBytesSent();
        m_source.TakeEvents(); // what came before this run is another update's
    }
    // Whatever the followed clients do wakes an idle monitor at once.
    m_source.SetActivityWake([&stop] { stop.Nudge(); });
    struct WakeGuard
    {
        LanMonitorSource &source;
        ~WakeGuard() { source.SetActivityWake({}); }
    } wakeGuard{m_source};

    for (;;) {
        if (stop.Requested())
            return Outcome::Stopped;
        HandleEvents(attempt);
        if (Fetched(attempt))
            break;
        ShowProgress(attempt);
        // Replies and listings count too, so the bytes may pass the package's sum;
        // the bar stops at full.
        m_report.SetTotalPos(CapAt(m_source.GetBytesSent(), TotalRange()));

        if (attempt.transferActive) {
            const int before = m_source.GetBytesSent();
            if (!Sleep(stop, m_timing.transferPoll))
                return Outcome::Stopped;
            const int after = m_source.GetBytesSent();
            attempt.idlePolls = after == before ? attempt.idlePolls + 1 : 0;
            m_report.BytesMoved(qint64(after) - qint64(before));
            if (attempt.idlePolls >= m_timing.stallPolls && !HandleStall(attempt, stop))
                return Outcome::Stopped;
        } else if (RetryWaitOver(attempt)) {
            return Outcome::GaveUp;
        } else if (m_source.SignalsActivity() && m_source.OpenSessions() == 0 && m_source.GetBytesSent() == 0) {
            auto longest = m_timing.idleLook;
            if (attempt.stalledAt && m_timing.retryWait.count() > 0)
                longest = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         *attempt.stalledAt + m_timing.retryWait - std::chrono::steady_clock::now()),
                                     m_timing.waitingPoll, m_timing.idleLook);
            if (!SleepIdle(stop, longest))
                return Outcome::Stopped;
        } else if (!Sleep(stop, m_timing.waitingPoll)) {
            return Outcome::Stopped;
        }
    }

    if (stop.Requested())
        return Outcome::Stopped;
    m_source.ResetFilesSent();
    m_source.ResetBytesSent();
    m_report.ResetEstimate();
    // Both bars full: the last file is frac_n.hex.
    m_report.SetFilePos(m_sizes.fracN);
    m_report.SetTotalPos(TotalRange());
    m_report.Ask(UpdateQuestion::Success, UpdateTexts::Success());
    return stop.Requested() ? Outcome::Stopped : Outcome::Succeeded;
}

// What the server saw since the last round: files asked for and arrived, and
// the signs that the instrument started over.
void LanMonitor::HandleEvents(Attempt &attempt)
{
    for (const ServerEvent &event : m_source.TakeEvents()) {
        const QString base = BaseName(event.name);
        switch (event.kind) {
        case ServerEvent::LoggedIn:
            if (!attempt.requested.isEmpty())
                FreshAttempt(attempt); // a new login: the instrument starts over
            break;
        case ServerEvent::LoginRefused:
            m_report.Status(UpdateStatus::LoginRefused, UpdateTexts::LoginRefused());
            break;
        case ServerEvent::FileRequested: {
            if (attempt.fetched.contains(base))
                FreshAttempt(attempt); // a file of this attempt again
            attempt.requested << base;
            const QString name = Release::ServedName(event.name);
            const int size = m_fileSize ? m_fileSize(name) : 0;
            m_report.FileStarted(name, m_fileSize ? qint64(size) : -1);
            break;
        }
        case ServerEvent::FileDone:
            attempt.fetched.insert(base);
            m_report.FileDone(Release::ServedName(event.name), event.bytes);
            break;
        case ServerEvent::SessionOpened:
        case ServerEvent::FileFailed:
        case ServerEvent::SessionClosed:
            break;
        }
    }
}

// Every file of the update command has arrived in this attempt. An
// instrument whose third file is not the version file fetches four.
bool LanMonitor::Fetched(const Attempt &attempt) const
{
    if (attempt.fetched.isEmpty())
        return false;
    for (const char *name : {"gui.znc", "digi_zf.hex", "frac_n.hex"}) {
        if (!attempt.fetched.contains(QLatin1String(name)))
            return false;
    }
    const bool versionSkipped = attempt.requested.size() >= 3 && attempt.requested.at(2) != kNewVers;
    if (!versionSkipped && !attempt.fetched.contains(kNewVers))
        return false;
    if (!m_image.isEmpty())
        return attempt.fetched.contains(m_image);
    return std::any_of(attempt.fetched.begin(), attempt.fetched.end(), [](const QString &name) {
        return name.startsWith(QLatin1String("app_")) && name.endsWith(QLatin1String(".bin"));
    });
}

// One round's display, by the number of downloads completed so far.
void LanMonitor::ShowProgress(Attempt &attempt)
{
    const int k = m_source.GetFilesSent();
    const QString name = m_source.GetRequestedFile();
    // The server's greeting already counts: the instrument is here. A monitor
    // that begins while the instrument is already fetching (it follows a
    // Start that kept the counters) never sees the count at 0.
    if (!attempt.transferActive && m_source.GetBytesSent() > 0)
        BeginTransfer(attempt);
    switch (k) {
    case 0:
        if (!name.isEmpty())
            SetFileBar(name, attempt.names, k);
        attempt.names[0] = name;
        break;
    case 1:
    case 3:
        SetFileBar(name, attempt.names, k);
        attempt.names[size_t(k)] = name;
        break;
    case 2:
        // While the version file is the third, its bar simply reads full.
        if (name.toLower() == kNewVers)
            m_report.SetFileBar(100, 100);
        else
            SetFileBar(name, attempt.names, k);
        attempt.names[2] = name;
        break;
    case 4:
        SetFileBar(name, attempt.names, k);
        break;
    default:
        break;
    }
}

bool LanMonitor::RetryWaitOver(const Attempt &attempt) const
{
    return attempt.stalledAt && m_timing.retryWait.count() > 0 &&
           std::chrono::steady_clock::now() - *attempt.stalledAt >= m_timing.retryWait;
}

void LanMonitor::BeginTransfer(Attempt &attempt)
{
    attempt.stalledAt.reset();
    if (m_state)
        m_state->BeginTransfer();
    m_report.Status(UpdateStatus::InProgress, UpdateTexts::InProgress());
    m_report.TransferBegun(m_sizes.Sum());
    attempt.transferActive = true;
}

void LanMonitor::SetFileBar(const QString &name, const ServedNames &names, int k)
{
    const int size = ServedFileSize(name);
    m_report.SetFileBar(CapAt(BytesIntoCurrentFile(names, k), size), size);
}

void LanMonitor::ClearAttempt(Attempt &attempt)
{
    m_source.ResetBytesSent();
    m_source.ResetFilesSent();
    m_source.ClearRequestedFile();
    if (attempt.transferActive && m_state)
        m_state->AwaitAttempt();
    attempt = Attempt{};
    m_report.SetFileBar(0, 1);
    m_report.SetTotalBar(0, TotalRange());
}

// The instrument started over while an attempt was running: what it fetched
// so far no longer counts, and bars and counters restart.
void LanMonitor::FreshAttempt(Attempt &attempt)
{
    m_report.FreshAttempt();
    const bool active = attempt.transferActive;
    ClearAttempt(attempt);
    if (active)
        BeginTransfer(attempt);
}

// Eight seconds without a byte: the attempt is over. Its counters are
// cleared before the user is told, so that an instrument that starts over
// while the message is open is followed from its first byte. False when the
// worker was stopped meanwhile.
bool LanMonitor::HandleStall(Attempt &attempt, WorkerStop &stop)
{
    ClearAttempt(attempt);
    m_report.Stalled();
    m_report.Ask(UpdateQuestion::Stall, UpdateTexts::TimedOut());
    attempt.stalledAt = std::chrono::steady_clock::now(); // the retry wait runs from the answer
    return !stop.Requested();
}

bool LanMonitor::Sleep(WorkerStop &stop, std::chrono::milliseconds duration)
{
    if (!m_sleep)
        return stop.SleepFor(duration);
    return m_sleep(duration) && !stop.Requested();
}

bool LanMonitor::SleepIdle(WorkerStop &stop, std::chrono::milliseconds longest)
{
    if (m_sleep)
        return m_sleep(m_timing.waitingPoll) && !stop.Requested();
    return stop.SleepUntilNudged(longest);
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
