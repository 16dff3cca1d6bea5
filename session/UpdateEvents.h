#pragma once
#include "instrument/InstrumentIdentity.h"

#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

// How an update ended, or how far its Start got. A face maps these to what it
// shows or to an exit status.
enum class UpdateResult
{
    Succeeded,         // Start: the instrument reboots into its update; run: this attempt fetched every file
    Stopped,           // a stop request ended it
    NotConnected,      // identity, echo or update command failed: the connection message
    HardwareIdFailed,  // the hardware id question was answered with an error
    Incompatible,      // a Morvex instrument with a package for another model
    PackageIncomplete, // a package file is missing
    LinkError,         // the link failed (the link's error text was shown)
    UnexpectedError,   // any other exception
    TransferFailed,    // the transfer failed after it had begun ("No request!", a link error, a stall given up)
    ReleaseDamaged,    // the release failed its manifest or signature check (or lacks a required signature)
    VersionMismatch,   // proof after reboot: the instrument came back running another version
    NoReturn,          // proof after reboot: the instrument did not come back in time
    AlreadyCurrent,    // skip-current: the instrument already runs the release's version; nothing was sent after the questions
};

// What the engine is doing, for a status line. text is the dialog's exact
// wording for it (UpdateTexts), which a face may show or reword.
struct UpdateStatus
{
    enum Kind {
        Rebooting,    // the update command and REBOOT went out; the instrument restarts
        PressKey,     // serial: the operator presses a key on the instrument
        InProgress,   // an attempt is moving files
        LoginRefused, // LAN: the file server turned the followed instrument's login away
        HistoryFailed, // the update history could not be written; the update goes on
        Verifying,     // the update is done; waiting for the instrument to come back with it
    };
    Kind kind = InProgress;
    QString text;
};

// Something the engine waits on a face for. Error: a failure (error icon, OK);
// Stall: the transfer stopped moving (error icon, OK; the face then shows its
// idle display for the next attempt); Success: the update is done (no icon,
// OK); Incompatible: the instrument is of a model the package is not for;
// Confirm: yes or no. text is the dialog's exact wording.
struct UpdateQuestion
{
    enum Kind { Error, Stall, Success, Incompatible, Confirm };
    Kind kind = Error;
    QString text;
};

// Where the transfer stands. The bars are the dialog's: on the LAN road the
// total counts every byte the file server sent (replies included), and the
// file bar follows the server's counters as the dialog draws them.
struct UpdateProgress
{
    QString file;          // the file in transfer, "" before the first request
    qint64 fileBytes = 0;  // file bar position and range
    qint64 fileSize = 0;
    qint64 totalBytes = 0; // total bar position and range
    qint64 totalSize = 0;
    double rate = -1;      // bytes per second since the attempt began; -1 in its first second
    qint64 secondsLeft = -1; // the estimate, -1 for none
    QString timeText;      // "Remaining time: HH:MM:SS", "" for none
};

// The answer to one question. The face gives it once, from any thread; the
// engine waits for it, and a stop request ends that wait at once (Cancel), so
// a face that never answers a stopped engine's question is fine.
class FaceReply
{
public:
    enum Answer { Ok, Yes, No };

    void Give(Answer answer);
    void Cancel();
    // The answer, or nothing when cancelled. Blocks the engine's thread only.
    std::optional<Answer> Wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Answer> m_answer;
    bool m_cancelled = false;
};

// What the engine observed, in its own terms: the events of one run, in the
// order they happened. Every call comes from the engine's thread; a face that
// lives in another thread takes them through a QueuedFace. No call may block
// for long: questions are answered through their FaceReply, whenever the face
// is ready. Each face chooses its own words and display for them.
class UpdateEvents
{
public:
    virtual ~UpdateEvents() = default;

    // The link to the instrument is open (a device path or "address:port").
    virtual void LinkOpened(const QString &target) { Q_UNUSED(target); }
    // The instrument's "*IDN?" reply as read (untrusted, bounded fields).
    virtual void IdentityRead(const InstrumentIdentity &identity) { Q_UNUSED(identity); }
    virtual void ImageChosen(const QString &hardwareId, const QString &image)
    {
        Q_UNUSED(hardwareId);
        Q_UNUSED(image);
    }
    virtual void StatusChanged(const UpdateStatus &status) { Q_UNUSED(status); }
    virtual void Asked(const UpdateQuestion &question, std::shared_ptr<FaceReply> reply) = 0;

    // The command dialogue of a Start is over: Succeeded means the instrument
    // reboots and the engine waits for it; anything else is the failure that
    // ended Start (its question has been answered, the link is closed).
    virtual void StartEnded(UpdateResult result) { Q_UNUSED(result); }
    // An attempt has begun: the instrument asked for its first file (serial)
    // or the file server sent it its first bytes (LAN). totalBytes: the
    // package's sum. From here the engine is busy until the run ends.
    virtual void TransferBegun(qint64 totalBytes) { Q_UNUSED(totalBytes); }
    // The instrument asked for a file (its name as the package spells it when
    // found there, else as requested; size: its size in the package, -1 unknown).
    virtual void FileStarted(const QString &name, qint64 size)
    {
        Q_UNUSED(name);
        Q_UNUSED(size);
    }
    // Throttled by the engine: at most a few times a second, and whenever the
    // file, the remaining-time text or a bar's range changes.
    virtual void ProgressMade(const UpdateProgress &progress) { Q_UNUSED(progress); }
    // The file has arrived whole: the instrument acknowledged its last block
    // (serial) or the file server sent it to its end (LAN). Only then.
    virtual void FileDone(const QString &name, qint64 size)
    {
        Q_UNUSED(name);
        Q_UNUSED(size);
    }
    // The transfer stopped moving; the attempt is over and its counters are
    // cleared. A Stall question follows; the engine then waits for a fresh attempt.
    virtual void Stalled() {}
    // The instrument started over within an attempt (a new login, or a file
    // of this attempt asked for again): what it fetched so far no longer counts.
    virtual void FreshAttempt() {}
    // Proof after reboot: the instrument came back running this firmware,
    // the release's version (sent before Finished(Succeeded)).
    virtual void Verified(const QString &firmware) { Q_UNUSED(firmware); }
    // The run has ended by itself (not sent for a run stopped by the face's
    // own Stop()): Succeeded after the success question; otherwise why, with
    // the text of the failure shown last ("" when none).
    virtual void Finished(UpdateResult result, const QString &error)
    {
        Q_UNUSED(result);
        Q_UNUSED(error);
    }

    // For a record: one SCPI command (sent) or reply (untrusted text), and a
    // serial file request as it came.
    virtual void Exchanged(bool sent, const QString &text)
    {
        Q_UNUSED(sent);
        Q_UNUSED(text);
    }
    virtual void PeerRequest(const QString &request) { Q_UNUSED(request); }
};
