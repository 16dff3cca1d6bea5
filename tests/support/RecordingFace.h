/*
 * Turns the engine's UpdateEvents callbacks into data a test can check: text lines, typed lists
 * and a model of the display. The plain events go through Do, which appends the line and applies
 * its change under one lock, so a reader on another thread sees both or neither. Asked has its own
 * path because it runs a test's callback and may keep the reply for later. Readers copy under the
 * same mutex and work on the copy, so the lock is not held while they search.
 */
#pragma once
#include "session/UpdateEvents.h"

#include <QMetaType>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <mutex>

// A face of the update engine for tests, without a widget: it records every
// event as a line of text (from the engine's thread), keeps the display that
// the events describe, and answers questions at once with a chosen answer
// (Yes to a Confirm unless told otherwise, Ok to the rest), or holds them.
class RecordingFace : public UpdateEvents
{
public:
    // The display as the events so far would leave it. Nothing is computed here: a field changes
    // only when an event handler below writes it, and Clear puts the defaults back.
    struct State
    {
        QString fileLabel, info, timeLeft;
        qint64 filePos = 0, fileUpper = 0, totalPos = 0, totalUpper = 0;
        bool locked = false;
    };
    struct Question
    {
        UpdateQuestion::Kind kind;
        QString text;
        qint64 filePos, fileUpper, totalPos, totalUpper; // the bars when it came
    };

    static QString ResultName(UpdateResult result)
    {
        // There is no default case, so a compiler that checks enum switches can report an
        // enumerator without a name. A value outside the enum falls through to the question mark.
        switch (result) {
        case UpdateResult::Succeeded: return QStringLiteral("Succeeded");
        case UpdateResult::Stopped: return QStringLiteral("Stopped");
        case UpdateResult::NotConnected: return QStringLiteral("NotConnected");
        case UpdateResult::HardwareIdFailed: return QStringLiteral("HardwareIdFailed");
        case UpdateResult::Incompatible: return QStringLiteral("Incompatible");
        case UpdateResult::PackageIncomplete: return QStringLiteral("PackageIncomplete");
        case UpdateResult::LinkError: return QStringLiteral("LinkError");
        case UpdateResult::UnexpectedError: return QStringLiteral("UnexpectedError");
        case UpdateResult::TransferFailed: return QStringLiteral("TransferFailed");
        case UpdateResult::ReleaseDamaged: return QStringLiteral("ReleaseDamaged");
        case UpdateResult::AlreadyCurrent: return QStringLiteral("AlreadyCurrent");
        case UpdateResult::VersionMismatch: return QStringLiteral("VersionMismatch");
        case UpdateResult::NoReturn: return QStringLiteral("NoReturn");
        }
        return QStringLiteral("?");
    }
    static QString KindName(UpdateQuestion::Kind kind)
    {
        switch (kind) {
        case UpdateQuestion::Error: return QStringLiteral("Error");
        case UpdateQuestion::Stall: return QStringLiteral("Stall");
        case UpdateQuestion::Success: return QStringLiteral("Success");
        case UpdateQuestion::Incompatible: return QStringLiteral("Incompatible");
        case UpdateQuestion::Confirm: return QStringLiteral("Confirm");
        }
        return QStringLiteral("?");
    }

    // Questions are held unanswered (a face that is slow to answer); false
    // answers the one held, if any.
    void HoldQuestions(bool hold)
    {
        // The reply is moved out under the lock and given after the lock is released. The mutex is
        // not recursive, so an engine that goes on and reports its next event must not find it
        // held here. A question released this way gets Ok whatever its kind, not the answer set by
        // AnswerQuestionsWith.
        std::shared_ptr<FaceReply> pending;
        {
            std::lock_guard l(m_mutex);
            m_hold = hold;
            if (!hold)
                pending = std::move(m_pending);
        }
        if (pending)
            pending->Give(FaceReply::Ok);
    }
    void AnswerQuestionsWith(FaceReply::Answer answer) { std::lock_guard l(m_mutex); m_answer = answer; }
    // Answers the question held, if any; false when none is.
    bool AnswerPending(FaceReply::Answer answer)
    {
        std::shared_ptr<FaceReply> pending;
        {
            std::lock_guard l(m_mutex);
            // Moving from a shared_ptr leaves it null, so a held question is answered once: a
            // second call finds nothing and returns false.
            pending = std::move(m_pending);
        }
        if (pending)
            pending->Give(answer);
        return bool(pending);
    }
    // Runs on the engine's thread when a question comes, before it is answered
    // (the engine waits meanwhile, as behind a modal box).
    void OnAsked(std::function<void(const UpdateQuestion &)> call) { std::lock_guard l(m_mutex); m_onAsked = std::move(call); }

    QStringList Calls() const { std::lock_guard l(m_mutex); return m_calls; }
    // Compares whole lines. Has("FileStarted") does not find "FileStarted gui.znc 10"; use
    // Matching or IndexOf for a beginning.
    bool Has(const QString &call) const { return Calls().contains(call); }
    // The lines that begin with prefix, in order.
    QStringList Matching(const QString &prefix) const
    {
        QStringList lines;
        for (const QString &line : Calls())
            if (line.startsWith(prefix))
                lines << line;
        return lines;
    }
    // Index in Calls() of the first line from from on, or of the last line, that begins with prefix; -1 for none.
    int IndexOf(const QString &prefix, int from = 0) const
    {
        const QStringList calls = Calls();
        // A negative from counts as 0, and one past the end gives -1. To find the next match, pass
        // the last hit plus one. Indexes from separate calls can be compared, since lines are only
        // appended until Clear.
        for (int k = std::max(from, 0); k < calls.size(); ++k)
            if (calls[k].startsWith(prefix))
                return k;
        return -1;
    }
    int LastIndexOf(const QString &prefix) const
    {
        const QStringList calls = Calls();
        for (int k = int(calls.size()) - 1; k >= 0; --k)
            if (calls[k].startsWith(prefix))
                return k;
        return -1;
    }
    // FileStarted and FileDone, in order.
    QStringList FileEvents() const
    {
        QStringList lines;
        for (const QString &line : Calls())
            if (line.startsWith(QLatin1String("FileStarted ")) || line.startsWith(QLatin1String("FileDone ")))
                lines << line;
        return lines;
    }
    // A question is listed as soon as it arrives, so one that is still held or still in the
    // OnAsked callback is already included.
    QList<Question> Questions() const { std::lock_guard l(m_mutex); return m_questions; }
    QStringList QuestionTexts() const
    {
        QStringList texts;
        for (const Question &q : Questions())
            texts << q.text;
        return texts;
    }
    int QuestionsOf(UpdateQuestion::Kind kind) const
    {
        const QList<Question> all = Questions();
        return int(std::count_if(all.begin(), all.end(), [kind](const Question &q) { return q.kind == kind; }));
    }
    State Current() const { std::lock_guard l(m_mutex); return m_state; }
    QList<UpdateProgress> Progress() const { std::lock_guard l(m_mutex); return m_progress; }
    // The file and total bar positions the progress events showed, each change once.
    QList<qint64> FilePositions() const { return Positions([](const UpdateProgress &p) { return p.fileBytes; }); }
    // Only neighbours are compared, so a bar that falls back shows up again: totals of 0, 0, 100,
    // 100, 0 give 0, 100, 0.
    QList<qint64> TotalPositions() const { return Positions([](const UpdateProgress &p) { return p.totalBytes; }); }
    QList<UpdateResult> StartResults() const { std::lock_guard l(m_mutex); return m_starts; }
    QList<UpdateResult> Finishes() const { std::lock_guard l(m_mutex); return m_finishes; }
    QStringList FinishErrors() const { std::lock_guard l(m_mutex); return m_finishErrors; }
    // Becomes true only after the OnAsked callback has returned, because Asked stores the reply
    // after it. Wait for this before AnswerPending, which does not wait itself.
    bool HasPendingQuestion() const { std::lock_guard l(m_mutex); return bool(m_pending); }
    // Forgets what was recorded but keeps the setup: the hold flag, the chosen answer, the
    // callback and a reply still held all survive.
    void Clear()
    {
        std::lock_guard l(m_mutex);
        m_calls.clear();
        m_questions.clear();
        m_progress.clear();
        m_starts.clear();
        m_finishes.clear();
        m_finishErrors.clear();
        m_state = {};
    }

    void LinkOpened(const QString &target) override { Do(QStringLiteral("LinkOpened ") + target, [] {}); }
    void IdentityRead(const InstrumentIdentity &identity) override
    {
        Do(QStringLiteral("IdentityRead ") + identity.model, [] {});
    }
    void ImageChosen(const QString &hardwareId, const QString &image) override
    {
        Do(QStringLiteral("ImageChosen %1 %2").arg(hardwareId, image), [] {});
    }
    void StatusChanged(const UpdateStatus &status) override
    {
        Do(QStringLiteral("Status ") + status.text, [&] {
            // A refused login is recorded as a line but leaves the info text of the status before
            // it in place.
            if (status.kind != UpdateStatus::LoginRefused)
                m_state.info = status.text;
            if (status.kind == UpdateStatus::Rebooting)
                m_state.locked = true;
        });
    }
    void Asked(const UpdateQuestion &question, std::shared_ptr<FaceReply> reply) override
    {
        std::function<void(const UpdateQuestion &)> onAsked;
        FaceReply::Answer answer;
        {
            std::lock_guard l(m_mutex);
            m_calls << QStringLiteral("Asked %1 %2").arg(KindName(question.kind), question.text);
            // The bars are copied before the callback runs and under the same lock as the line, so
            // they show the display at the moment the question came.
            m_questions.append({question.kind, question.text, m_state.filePos, m_state.fileUpper, m_state.totalPos,
                                m_state.totalUpper});
            onAsked = m_onAsked;
            // The answer is fixed here, before the callback. AnswerQuestionsWith called from
            // within OnAsked therefore counts from the next question on, while HoldQuestions
            // called there still affects this one, as m_hold is read afterwards.
            answer = question.kind == UpdateQuestion::Confirm ? m_answer : FaceReply::Ok;
        }
        // Called without the lock, so the callback may use the readers and setters of this face.
        // With the mutex held, they would deadlock.
        if (onAsked)
            onAsked(question);
        {
            std::lock_guard l(m_mutex);
            if (m_hold) {
                // There is room for one held reply; storing another replaces the one before it.
                m_pending = std::move(reply);
                return;
            }
        }
        reply->Give(answer);
    }
    void StartEnded(UpdateResult result) override
    {
        Do(QStringLiteral("StartEnded ") + ResultName(result), [&] {
            m_starts << result;
            // Success leaves the lock as it is, so a lock set by the rebooting status or by
            // TransferBegun lasts until Stalled or Finished. Any other result ends the attempt and
            // unlocks.
            if (result != UpdateResult::Succeeded)
                m_state.locked = false;
        });
    }
    void TransferBegun(qint64 totalBytes) override
    {
        Do(QStringLiteral("TransferBegun %1").arg(totalBytes), [&] { m_state.locked = true; });
    }
    void FileStarted(const QString &name, qint64 size) override
    {
        Do(QStringLiteral("FileStarted %1 %2").arg(name).arg(size), [&] { m_state.fileLabel = name; });
    }
    void ProgressMade(const UpdateProgress &p) override
    {
        Do(QStringLiteral("Progress %1 %2/%3 %4/%5")
               .arg(p.file)
               .arg(p.fileBytes)
               .arg(p.fileSize)
               .arg(p.totalBytes)
               .arg(p.totalSize),
           [&] {
               m_progress << p;
               m_state.filePos = p.fileBytes;
               m_state.fileUpper = p.fileSize;
               m_state.totalPos = p.totalBytes;
               m_state.totalUpper = p.totalSize;
               m_state.timeLeft = p.timeText;
           });
    }
    void FileDone(const QString &name, qint64 size) override
    {
        Do(QStringLiteral("FileDone %1 %2").arg(name).arg(size), [] {});
    }
    void Stalled() override
    {
        // Only the lock, the file label and the time left are reset. The bars and the info text
        // keep their last values.
        Do(QStringLiteral("Stalled"), [&] {
            m_state.locked = false;
            m_state.fileLabel.clear();
            m_state.timeLeft.clear();
        });
    }
    void FreshAttempt() override { Do(QStringLiteral("FreshAttempt"), [&] { m_state.fileLabel.clear(); }); }
    void Finished(UpdateResult result, const QString &error) override
    {
        // The trim removes the space left behind when error is empty, giving "Finished Succeeded"
        // with nothing after it.
        Do(QStringLiteral("Finished %1 %2").arg(ResultName(result), error).trimmed(), [&] {
            m_finishes << result;
            m_finishErrors << error;
            m_state.locked = false;
        });
    }
    void Exchanged(bool sent, const QString &text) override
    {
        Do((sent ? QStringLiteral("Sent ") : QStringLiteral("Received ")) + text.trimmed(), [] {});
    }
    void PeerRequest(const QString &request) override { Do(QStringLiteral("PeerRequest ") + request, [] {}); }

private:
    // apply runs with m_mutex held, so it must touch the members directly and never call a locking
    // reader such as Calls. It has finished when Do returns, which is why the handlers can capture
    // their arguments by reference.
    template <typename F>
    void Do(const QString &call, F apply)
    {
        std::lock_guard l(m_mutex);
        m_calls << call;
        apply();
    }
    template <typename F>
    QList<qint64> Positions(F field) const
    {
        QList<qint64> positions;
        for (const UpdateProgress &p : Progress())
            if (positions.isEmpty() || positions.last() != field(p))
                positions << field(p);
        return positions;
    }

    // Mutable so that the const readers can lock it. It guards every member below.
    mutable std::mutex m_mutex;
    QStringList m_calls;
    QList<Question> m_questions;
    QList<UpdateProgress> m_progress;
    QList<UpdateResult> m_starts, m_finishes;
    QStringList m_finishErrors;
    State m_state;
    bool m_hold = false;
    FaceReply::Answer m_answer = FaceReply::Yes;
    std::shared_ptr<FaceReply> m_pending;
    std::function<void(const UpdateQuestion &)> m_onAsked;
};

// Lets a QVariant carry an UpdateResult, which test data columns and signal spies rely on.
Q_DECLARE_METATYPE(UpdateResult)
