#pragma once
#include <QDateTime>
#include <QFile>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "release/PackageFiles.h"
#include "release/ReleaseDigests.h"

class Release;

// The transcript of one update: a text file that support can read, with the
// settings, every command and reply, the package check, the instrument's file
// requests, stalls and the result, each line stamped with the time. Every line
// is written through as it happens (one write(), so a crash of the program
// keeps it) and then synced to the disk by a thread of the transcript's own
// (fdatasync), so that a power loss keeps all but the last moment and the
// update never waits for the disk. Texts from the
// instrument or the network are written with control characters escaped.
// Widget-free. Opened on one thread; its lines may then come from any thread
// (the engine's, the file server's), each written whole.
//
// Every write and sync is checked: a transcript whose first line cannot be
// written is not opened at all; a later failure (a full disk) is reported
// once through the failure handler and the lines after it are dropped.
// A new transcript in the folder holds an advisory lock (flock) while it is
// open, so that rotation by another process leaves it alone.
class UpdateTranscript
{
public:
    using Clock = std::function<QDateTime()>;
    static constexpr int kKeep = 50; // transcripts kept in the default folder

    explicit UpdateTranscript(Clock clock = &QDateTime::currentDateTime);
    ~UpdateTranscript(); // the last lines synced, the file closed
    UpdateTranscript(const UpdateTranscript &) = delete;
    UpdateTranscript &operator=(const UpdateTranscript &) = delete;

    // $XDG_STATE_HOME/tavrin-update/transcripts, or ~/.local/state/... when unset
    // or not absolute.
    static QString DefaultFolder();
    // "<UTC yyyyMMddTHHmmss>Z-<road>[-<label>].txt"; label (an address or a
    // device) is reduced to letters, digits, '.', '_' and '-'.
    static QString FileName(const QDateTime &at, UpdateRoad road, const QString &label = QString());
    // Deletes the oldest transcripts of folder until at most keep remain, by
    // their time of last change (a clock that ran ahead cannot make old ones
    // look new), never current (the one being written), and only files this
    // program wrote (its name pattern and its first line) that no process
    // holds open (their lock can be taken).
    static void Rotate(const QString &folder, int keep = kKeep, const QString &current = QString());

    // Creates a new transcript in folder (made when missing), named by the time
    // and road, then rotates the folder. False with ErrorString() on failure.
    bool OpenNew(const QString &folder, UpdateRoad road, const QString &label = QString(),
                 int keep = kKeep);
    // Writes to path (--log): the file is created or truncated; no rotation.
    bool OpenPath(const QString &path);

    bool IsOpen() const { return m_file.isOpen(); }
    QString Path() const { return m_file.fileName(); }
    QString ErrorString() const { return m_strError; }

    // Called once, on the thread whose write or sync failed, with what
    // failed; set it once the transcript is open (a failure before is
    // passed on at once). Must not block.
    using FailureHandler = std::function<void(const QString &text)>;
    void SetFailureHandler(FailureHandler handler);
    // The first failed write or sync since the opening, "" when none.
    QString WriteError() const;

    void Settings(const QString &name, const QString &value);
    void Command(const QString &command);   // sent to the instrument
    void Reply(const QString &reply);       // from the instrument (untrusted)
    void Package(const QString &file, qint64 size, const QString &sha256);
    void PackageMissing(const QString &file);
    // The package check with image as the application image: each file of
    // release with its size and SHA-256 (from digests when it holds the file,
    // else read now), or missing.
    void PackageCheck(const ::Release &release, const QString &image, const ReleaseDigests *digests = nullptr);
    // The release check: the manifest's state and digest, the signature and its signer.
    void Release(const ReleaseDigests &digests);
    void PeerRequest(const QString &request); // FTP command or serial file request (untrusted)
    void Stall(const QString &text);
    void Note(const QString &text);
    // How the update ended ("succeeded", "transfer failed", ...) and the error shown, if any.
    void Result(const QString &outcome, const QString &text = QString());

    // Escapes control characters (C0, DEL, C1) as \xNN; the rest is kept.
    static QString Escape(const QString &text);

private:
    bool Begin(bool removeOnFailure);
    void Line(const char *tag, const QString &text);
    void Failed(const QString &reason);
    void SyncLoop(int fd);
    void StopSyncer(); // after a last sync

    Clock m_clock;
    std::mutex m_writeLock; // one line at a time
    QFile m_file;
    QString m_strError;
    std::mutex m_syncLock;
    std::condition_variable m_syncWake;
    bool m_syncPending = false; // lines written since the last sync
    bool m_closing = false;
    std::thread m_syncer;
    mutable std::mutex m_failLock;
    QString m_strWriteError;   // the first failure
    FailureHandler m_onFailure;
    bool m_failureReported = false;
};
