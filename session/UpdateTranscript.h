#pragma once
#include <QDateTime>
#include <QFile>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "PackageFiles.h"
#include "ReleaseDigests.h"

class UpdatePackage;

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
    // Deletes the oldest transcripts of folder (by name, ours only) until at most keep remain.
    static void Rotate(const QString &folder, int keep = kKeep);

    // Creates a new transcript in folder (made when missing), named by the time
    // and road, then rotates the folder. False with ErrorString() on failure.
    bool OpenNew(const QString &folder, UpdateRoad road, const QString &label = QString(),
                 int keep = kKeep);
    // Writes to path (--log): the file is created or truncated; no rotation.
    bool OpenPath(const QString &path);

    bool IsOpen() const { return m_file.isOpen(); }
    QString Path() const { return m_file.fileName(); }
    QString ErrorString() const { return m_strError; }

    void Settings(const QString &name, const QString &value);
    void Command(const QString &command);   // sent to the instrument
    void Reply(const QString &reply);       // from the instrument (untrusted)
    void Package(const QString &file, qint64 size, const QString &sha256);
    void PackageMissing(const QString &file);
    // The package check with image as the application image: each file with
    // its size and SHA-256 (from digests when it holds the file, else read
    // now), or missing.
    void PackageCheck(const UpdatePackage &package, const QString &image, const ReleaseDigests *digests = nullptr);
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
    bool Begin();
    void Line(const char *tag, const QString &text);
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
};
