#pragma once
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>

class LanMonitorSource;
class UpdateView;
class WorkerStop;

// The LAN road's worker: follows the instrument's downloads from the built-in
// file server through the server's counters, drives the progress display and
// decides when the update has succeeded or stalled. It runs on the worker
// thread and reaches the dialog only through UpdateView.
class LanMonitor
{
public:
    // Names of the first four files served in this attempt; the fifth slot stays empty.
    using ServedNames = std::array<QString, 5>;

    struct Timing
    {
        std::chrono::milliseconds waitingPoll{10};   // before the first byte of an attempt
        std::chrono::milliseconds transferPoll{100}; // while a transfer is active
        int stallPolls = 80;                          // idle transfer polls that make a stall
    };

    struct PackageSizes
    {
        int gui = 0;
        int app = 0;
        int newVers = 0;
        int digiZf = 0;
        int fracN = 0;

        qint64 Sum() const { return qint64(gui) + app + newVers + digiZf + fracN; }
    };

    struct PackageCheck
    {
        bool complete = false; // all five files present
        PackageSizes sizes;    // the sizes as they stand after the check
    };

    // Measures the package on the worker's thread; it must not touch widgets.
    using CheckPackageFunction = std::function<PackageCheck()>;
    // Size of a served file inside the update folder (0 when it cannot be opened).
    using FileSizeFunction = std::function<int(const QString &servedName)>;
    // Sleeps for one poll period; false means the worker has been stopped.
    using SleepFunction = std::function<bool(std::chrono::milliseconds)>;

    enum class Outcome
    {
        Succeeded, // success shown and the dialog asked to end
        Stopped,   // a stop request ended the run; the view was left alone from then on
    };

    LanMonitor(UpdateView &view, LanMonitorSource &source, CheckPackageFunction checkPackage,
               FileSizeFunction fileSize); // production timing
    LanMonitor(UpdateView &view, LanMonitorSource &source, CheckPackageFunction checkPackage,
               FileSizeFunction fileSize, Timing timing);

    // One monitor run, from arming to success or stop. Not re-entrant.
    Outcome Run(WorkerStop &stop);

    int ServedFileSize(QString name) const;
    int BytesIntoCurrentFile(const ServedNames &names, int k) const;

    // Completed downloads that mean success in the current attempt.
    int FilesExpected() const { return m_filesExpected.load(); }
    const Timing &GetTiming() const { return m_timing; }

    // Replaces the stop request's sleep, so that tests can step the monitor
    // poll by poll. Set it before Run.
    void SetSleepFunction(SleepFunction sleep) { m_sleep = std::move(sleep); }
    // The run follows an attempt whose counters were cleared before (when the
    // update's Start began): it keeps what they hold instead of clearing them,
    // so that an instrument that is already fetching is seen from its first byte.
    void SetKeepCounters(bool keep) { m_keepCounters = keep; }

private:
    struct Attempt
    {
        bool transferActive = false;
        bool timerStarted = false;
        int idlePolls = 0;
        ServedNames names;
    };

    void ShowProgress(Attempt &attempt);
    void BeginTransfer(Attempt &attempt); // the instrument is here: busy, "Update in progress...", the clock
    void SetFileBar(const QString &name, const ServedNames &names, int k);
    bool HandleStall(Attempt &attempt, WorkerStop &stop);
    bool Sleep(WorkerStop &stop, std::chrono::milliseconds duration);
    int TotalRange() const;

    UpdateView &m_view;
    LanMonitorSource &m_source;
    CheckPackageFunction m_checkPackage;
    FileSizeFunction m_fileSize;
    Timing m_timing;
    SleepFunction m_sleep;
    bool m_keepCounters = false;
    PackageSizes m_sizes;
    std::atomic<int> m_filesExpected{5};
};
