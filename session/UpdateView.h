#pragma once
#include <QString>
#include <QtGlobal>

// What an update worker may do to the main dialog. Every call is made from the
// worker's thread; the dialog's implementation hands it to the GUI thread and
// drops it once that worker has been stopped. The blocking calls (the message
// boxes) return early when the worker is stopped.
class UpdateView
{
public:
    virtual ~UpdateView() = default;

    virtual void SetFileLabel(const QString &text) = 0;  // label above the "File" bar
    virtual void SetTotalLabel(const QString &text) = 0; // label above the "Entire update" bar
    virtual void SetInfoText(const QString &text) = 0;   // the information line
    virtual void SetFileRange(int lower, int upper) = 0;
    virtual void SetFilePos(int pos) = 0;
    virtual void SetTotalRange(int lower, int upper) = 0;
    virtual void SetTotalPos(int pos) = 0;

    virtual void TimeSetTotal(double bytes) = 0;
    virtual void TimeStart() = 0;
    virtual void TimeAddProgress(double bytes) = 0;
    virtual void TimeReset() = 0;

    virtual void LockControls() = 0;
    virtual void ResetUi() = 0;

    virtual void ShowError(const QString &text) = 0; // modal error box; waits for it to close
    virtual void ShowUpdateSuccess() = 0;            // bars full, success box; waits for it
    virtual void EndDialog() = 0;                    // closes the dialog, which ends the program

    // The instrument's file request as it came (untrusted); for a record only.
    virtual void PeerRequest(const QString &request) { Q_UNUSED(request); }
};
