#pragma once
#include "CliEvent.h"
#include "PackageFiles.h"
#include "UpdateFace.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>

class EventSink;

// The command line's face of the update engine. Lives on the main thread; the
// engine's calls reach it through a QueuedFace. It turns the dialog's labels,
// bars and boxes into the sinks' events (the engine writes the transcript), answers
// every box at once (nobody is there to press OK), and reports the run's end
// once, with its exit status, through the end callback.
class ConsoleFace : public UpdateFace
{
public:
    using End = std::function<void(int exitCode, const QString &error)>;

    ConsoleFace(EventSink &sink, UpdateRoad road, QString packageFolder,
                bool dryRun, End end);

    void SetFileLabel(const QString &text) override;
    void SetTotalLabel(const QString &text) override;
    void SetInfoText(const QString &text) override;
    void SetFileRange(int lower, int upper) override;
    void SetFilePos(int pos) override;
    void SetTotalRange(int lower, int upper) override;
    void SetTotalPos(int pos) override;
    void SetTimeLeft(const QString &text, qint64 seconds) override;
    void LockControls() override;
    void ResetUi() override {}
    void ShowMessage(const FaceMessage &message, std::shared_ptr<FaceReply> reply) override;
    void ShowIncompatible(std::shared_ptr<FaceReply> reply) override;
    void StartEnded(UpdateResult result) override;
    void Finished(UpdateResult result) override;
    void LinkOpened(const QString &target) override;
    void ModelRead(const QString &model) override;
    void ImageChosen(const QString &hardwareId, const QString &image) override;

    // The exit status of an engine result; inStart: before the transfer began.
    static int ExitCodeFor(UpdateResult result, bool inStart);

    // LAN: told true when a stall has ended an attempt and the engine waits
    // for the instrument to fetch again, false when a fresh attempt begins.
    using AttemptWatch = std::function<void(bool waiting)>;
    void SetAttemptWatch(AttemptWatch watch) { m_attemptWatch = std::move(watch); }
    // Ends the run as failed with the stall's text, after the engine has been
    // stopped because no fresh attempt came.
    void GiveUpAfterStall();
    static QString StallText();

private:
    void Emit(const CliEvent &event);
    void EmitPendingStart();
    void CloseFile(bool whole);
    void ReportUnseenFiles();
    void MaybeProgress();
    void EndWith(int exitCode, const QString &error);

    EventSink &m_sink;
    const UpdateRoad m_road;
    const QString m_strPackageFolder;
    const bool m_dryRun;
    End m_end;
    AttemptWatch m_attemptWatch;
    bool m_waitingForAttempt = false; // a stall has ended the last attempt
    bool m_ended = false;
    bool m_transferring = false; // Start has handed over to the worker
    QString m_strInfo;
    QString m_strError;          // the last error box's text
    QString m_strImage;
    QString m_strModel;
    QStringList m_doneFiles;     // lower-cased names of the files reported done
    // The file in transfer.
    QString m_strFile;
    bool m_startPending = false;
    bool m_fileDone = false;
    qint64 m_fileSize = -1;     // the file bar's range
    qint64 m_diskSize = -1;     // the file's size in the package, when found
    qint64 m_fileBytes = 0;
    qint64 m_totalSize = 0;
    qint64 m_totalBytes = 0;
    qint64 m_secondsLeft = -1;
    int m_shownKey = -1;         // file and total percent of the last progress event
    QElapsedTimer m_rateClock;   // since the first byte of the transfer
    qint64 m_rateBase = 0;
};
