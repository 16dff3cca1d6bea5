#pragma once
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
    Succeeded,         // Start: the instrument reboots into its update; job: "##SUCCESSFUL##" or all files fetched
    Stopped,           // a stop request ended it
    NotConnected,      // identity, echo, hardware id or update command failed: the connection message
    Incompatible,      // a Morvex instrument with a package for another model
    PackageIncomplete, // a package file is missing
    LinkError,         // the link failed (the CPortException's text was shown)
    UnexpectedError,   // any other exception ("Unexpected exception")
    TransferFailed,    // the serial push failed after it had begun ("No request!" or a link error)
    ReleaseDamaged,    // the release failed its manifest or signature check (or lacks a required signature)
};

// A modal message the engine waits for. Error: error icon and OK; Success:
// "Update successful       ", no icon, OK; Question: question icon, Yes and No.
struct FaceMessage
{
    enum Kind { Error, Success, Question };
    Kind kind = Error;
    QString text;
};

// The answer to one message or dialog. The face gives it once, from any
// thread; the engine waits for it, and a stop request ends that wait at once
// (Cancel), so a face that never answers a stopped engine's question is fine.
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

// One face of the update engine: the dialog, the command line, one row of a
// fleet view. Every call comes from the engine's own thread, never from the
// face's; a face that shows widgets hands each call over to its GUI thread
// (see QueuedFace). No call may block for long: questions are answered
// through their FaceReply, whenever the face is ready.
class UpdateFace
{
public:
    virtual ~UpdateFace() = default;

    // Progress: the labels above the two bars, the status line, the bars.
    virtual void SetFileLabel(const QString &text) = 0;
    virtual void SetTotalLabel(const QString &text) = 0;
    virtual void SetInfoText(const QString &text) = 0;
    virtual void SetFileRange(int lower, int upper) = 0;
    virtual void SetFilePos(int pos) = 0;
    virtual void SetTotalRange(int lower, int upper) = 0;
    virtual void SetTotalPos(int pos) = 0;
    // The remaining-time text ("Remaining time: HH:MM:SS", "" for none) and the
    // estimate in seconds behind it (-1 for none); sent only when the text changes.
    virtual void SetTimeLeft(const QString &text, qint64 seconds) = 0;

    // The busy state (settings locked, button 2 "Cancel") and the idle state
    // of the selected road. A face that re-arms its road on ResetUi asks the
    // engine to arm again unless IsBusy() (the LAN monitor goes on watching).
    virtual void LockControls() = 0;
    virtual void ResetUi() = 0;

    // A modal message box; the engine waits for reply->Give.
    virtual void ShowMessage(const FaceMessage &message, std::shared_ptr<FaceReply> reply) = 0;
    // The incompatibility dialog (Morvex instrument, foreign package); answered Ok when closed.
    virtual void ShowIncompatible(std::shared_ptr<FaceReply> reply) = 0;

    // The command dialogue of a Start is over: Succeeded means the instrument
    // reboots and the worker waits for it; anything else is the failure row
    // that ended Start (its message has been answered, the link is closed).
    virtual void StartEnded(UpdateResult result) = 0;
    // The engine's run has ended by itself (not sent for a run stopped by the
    // face's own Stop()): Succeeded after the success message; otherwise why.
    virtual void Finished(UpdateResult result) = 0;

    // A record of the run for a face that keeps one (the command line's events
    // and transcript); a face that shows only the dialog's widgets ignores them.
    virtual void LinkOpened(const QString &target) { Q_UNUSED(target); }
    virtual void ModelRead(const QString &model) { Q_UNUSED(model); }
    virtual void ImageChosen(const QString &hardwareId, const QString &image)
    {
        Q_UNUSED(hardwareId);
        Q_UNUSED(image);
    }
    // One SCPI command (sent) or reply (untrusted text) on the link.
    virtual void Exchanged(bool sent, const QString &text)
    {
        Q_UNUSED(sent);
        Q_UNUSED(text);
    }
    virtual void PeerRequest(const QString &request) { Q_UNUSED(request); } // serial file request
};
