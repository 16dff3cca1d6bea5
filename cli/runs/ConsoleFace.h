#pragma once
#include "instrument/InstrumentIdentity.h"
#include "cli/output/CliEvent.h"
#include "release/PackageFiles.h"
#include "session/UpdateEvents.h"

#include <QString>

#include <functional>

class EventSink;

// The command line's face of the update engine. Lives on the main thread; the
// engine's events reach it through a QueuedFace. It turns them into the
// sinks' events one for one (the engine writes the transcript), answers every
// question at once (nobody is there to press OK), and reports the run's end
// once, with its exit status, through the end callback.
class ConsoleFace : public UpdateEvents
{
public:
    using End = std::function<void(int exitCode, const QString &error)>;

    ConsoleFace(EventSink &sink, UpdateRoad road, QString packageFolder,
                bool dryRun, End end);

    void LinkOpened(const QString &target) override;
    void IdentityRead(const InstrumentIdentity &identity) override;
    void ImageChosen(const QString &hardwareId, const QString &image) override;
    void StatusChanged(const UpdateStatus &status) override;
    void Asked(const UpdateQuestion &question, std::shared_ptr<FaceReply> reply) override;
    void StartEnded(UpdateResult result) override;
    void FileStarted(const QString &name, qint64 size) override;
    void ProgressMade(const UpdateProgress &progress) override;
    void FileDone(const QString &name, qint64 size) override;
    void FreshAttempt() override;
    void Verified(const QString &firmware) override;
    void Finished(UpdateResult result, const QString &error) override;

    // The exit status of an engine result; inStart: before the transfer began.
    static int ExitCodeFor(UpdateResult result, bool inStart);


private:
    void Emit(const CliEvent &event);
    void EndWith(int exitCode, const QString &error);

    EventSink &m_sink;
    const UpdateRoad m_road;
    const QString m_strPackageFolder;
    const bool m_dryRun;
    End m_end;
    bool m_ended = false;
    bool m_transferring = false; // Start has handed over to the worker
    QString m_strInfo;
    QString m_strError;          // the last error's text
    QString m_strImage;
    InstrumentIdentity m_identity; // as the Start read it
    // The file in transfer and its size in the package (-1 unknown).
    QString m_strFile;
    qint64 m_fileSize = -1;
};
