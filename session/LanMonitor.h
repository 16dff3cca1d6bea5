#pragma once
#include "release/Release.h"
#include "session/LanMonitorSource.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

class EngineState;
class RunReporter;
class WorkerStop;

// The LAN road's worker: follows the instrument's downloads on the built-in
// file server. The display (bars, file label, remaining time) follows the
// server's counters as the dialog has always drawn them; what happened
// (which file was asked for, which arrived whole, a new login) comes from the
// server's own events, and only those decide success: the current attempt
// has fetched every file of the update command. It runs on the engine's
// thread and reports through the run's reporter.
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
        // With no session of the instrument open, the monitor sleeps until the
        // server says something, but looks at least this often.
        std::chrono::milliseconds idleLook{2000};
        // After a stall, how long the instrument has to start again before the
        // update is given up as failed; 0 waits for ever (the dialog does).
        std::chrono::milliseconds retryWait{0};
    };

    struct PackageCheck
    {
        bool complete = false; // all five files present
        Release::Sizes sizes;  // the sizes as they stand after the check
    };

    using CheckPackageFunction = std::function<PackageCheck()>;
    // Size of a served file inside the update folder (0 when it cannot be opened).
    using FileSizeFunction = std::function<int(const QString &servedName)>;
    // Sleeps for one poll period; false means the worker has been stopped.
    using SleepFunction = std::function<bool(std::chrono::milliseconds)>;

    enum class Outcome
    {
        Succeeded, // every file arrived, the success question answered
        Stopped,   // a stop request ended the run; nothing was reported from then on
        GaveUp,    // no fresh attempt began within the retry wait after a stall
    };

    LanMonitor(RunReporter &report, LanMonitorSource &source, CheckPackageFunction checkPackage,
               FileSizeFunction fileSize); // production timing
    LanMonitor(RunReporter &report, LanMonitorSource &source, CheckPackageFunction checkPackage,
               FileSizeFunction fileSize, Timing timing);

    // The application image the update command named; "" (an armed road that
    // no Start prepared): any of the images counts.
    void SetImage(const QString &image) { m_image = image.toLower(); }

    // One monitor run, from arming to success or stop. Not re-entrant.
    Outcome Run(WorkerStop &stop);

    int ServedFileSize(QString name) const;
    int BytesIntoCurrentFile(const ServedNames &names, int k) const;

    const Timing &GetTiming() const { return m_timing; }

    // Replaces the stop request's sleep, so that tests can step the monitor
    // poll by poll. Set it before Run.
    void SetSleepFunction(SleepFunction sleep) { m_sleep = std::move(sleep); }
    // The run follows an attempt whose counters were cleared before (when the
    // update's Start began): it keeps what they hold instead of clearing them,
    // so that an instrument that is already fetching is seen from its first byte.
    void SetKeepCounters(bool keep) { m_keepCounters = keep; }
    // The engine's state, moved as attempts begin and end (none: not followed).
    void FollowState(EngineState *state) { m_state = state; }

private:
    struct Attempt
    {
        std::optional<std::chrono::steady_clock::time_point> stalledAt; // the last attempt ended in a stall
        bool transferActive = false;
        int idlePolls = 0;
        ServedNames names;
        QStringList requested; // file names asked for in this attempt, lower-cased, in order
        QSet<QString> fetched; // those that arrived whole
    };

    void ShowProgress(Attempt &attempt);
    void BeginTransfer(Attempt &attempt);
    void SetFileBar(const QString &name, const ServedNames &names, int k);
    void HandleEvents(Attempt &attempt);
    bool Fetched(const Attempt &attempt) const; // every file of the update command
    void ClearAttempt(Attempt &attempt);
    void FreshAttempt(Attempt &attempt);
    bool HandleStall(Attempt &attempt, WorkerStop &stop);
    bool Sleep(WorkerStop &stop, std::chrono::milliseconds duration);
    bool SleepIdle(WorkerStop &stop, std::chrono::milliseconds longest);
    bool RetryWaitOver(const Attempt &attempt) const;
    int TotalRange() const;

    RunReporter &m_report;
    LanMonitorSource &m_source;
    CheckPackageFunction m_checkPackage;
    FileSizeFunction m_fileSize;
    Timing m_timing;
    SleepFunction m_sleep;
    bool m_keepCounters = false;
    EngineState *m_state = nullptr;
    Release::Sizes m_sizes;
    QString m_image;
};
