#pragma once
#include "release/PackageFiles.h"
#include "release/Release.h"
#include "release/ReleaseDigests.h"
#include "session/UpdateEvents.h"
#include "records/UpdateTranscript.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

// The transcript side of one run of the engine, whichever face shows it: it
// opens the update's transcript (at Start, or for an armed road when its
// worker begins a transfer), turns what the run reports into its lines, and
// ends it with the run's result. Lines may come from the engine's thread and
// from the file server's threads; the transcript in use is swapped under a lock.
class TranscriptRecorder
{
public:
    struct Plan
    {
        UpdateRoad road = UpdateRoad::Serial;
        QString label;      // the device or address, part of the file name
        QString folder;     // a new file here (the newest UpdateTranscript::kKeep kept) ...
        QString path;       // ... or this file, when set
        QList<QPair<QString, QString>> settings; // written first, in order
        Release release;    // as the run read it; an armed road's transfer reads it again
        QString image;      // the application image until the run chooses one
        // A write or sync that fails once the transcript is open (any thread,
        // once per transcript); a failure before that fails the opening.
        UpdateTranscript::FailureHandler onWriteFailure;
    };

    explicit TranscriptRecorder(Plan plan, UpdateTranscript::Clock clock = &QDateTime::currentDateTime);

    // A transcript now (a Start). False with Error() when it cannot be written.
    bool Open();
    // The armed road's worker has begun a transfer: a transcript unless one is
    // open. A fixed path is written once only, never truncated by a later opening.
    void OpenIfClosed();

    void InfoText(const QString &text); // written when it changes
    void Question(const UpdateQuestion &question);
    void LinkOpened(const QString &target);
    void IdentityRead(const InstrumentIdentity &identity);
    void ImageChosen(const QString &hardwareId, const QString &image);
    void Exchanged(bool sent, const QString &text);
    // A line the client or instrument sent; kept (bounded) until a transcript
    // opens, so that an armed road's transcript begins at the client's first line.
    void PeerRequest(const QString &request);
    void FileStarted(const QString &name, qint64 size);
    void FileDone(const QString &name, qint64 size);
    void Note(const QString &text);
    // The release check's digests: the package lines use them, and the
    // manifest's state and signer are written (now, or when the transcript opens).
    void SetDigests(const ReleaseDigests &digests);
    // The update's end: its result with the last error shown; the file closes.
    // Nothing when no transcript is open (the result is already written).
    void End(UpdateResult result);

    const Plan &GetPlan() const { return m_plan; }
    QString Path() const;  // of the latest transcript, "" when none was written
    QString Error() const; // why the latest opening failed

    static QString OutcomeText(UpdateResult result);

private:
    bool OpenLocked(bool armed);

    const Plan m_plan;
    const UpdateTranscript::Clock m_clock;
    mutable std::mutex m_lock;
    std::unique_ptr<UpdateTranscript> m_transcript; // the open one, if any
    bool m_pathUsed = false;
    QString m_path;
    QString m_error;
    QString m_info;      // the last status text
    QString m_lastError; // the last error box
    QString m_image;
    QStringList m_pendingPeer; // lines before the transcript opened
    ReleaseDigests m_digests;
};
