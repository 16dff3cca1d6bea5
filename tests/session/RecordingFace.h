/*
 * Stands in for the window of the update engine and lets a test see what the engine asked of it.
 * Calls from the engine's thread change the display state and the records under one mutex, most of
 * them through Do; the test reads copies through the const getters, under the same mutex. Messages
 * take their own path: they are recorded with the bars' values, then answered through the reply or
 * kept pending.
 */
#pragma once
#include "UpdateFace.h"

#include <QMetaType>
#include <QStringList>

#include <condition_variable>
#include <mutex>

// A face of the update engine for tests, without a widget: it records every
// call as a line of text (from the engine's thread), keeps the display state
// a window would show, and answers messages at once with a chosen answer
// (Yes to questions unless told otherwise), or holds them for the test.
class RecordingFace : public UpdateFace
{
public:
    struct State
    {
        QString fileLabel, totalLabel, info, timeLeft;
        int fileLower = 0, fileUpper = 100, filePos = 0;
        int totalLower = 0, totalUpper = 100, totalPos = 0;
        bool locked = false;
    };
    // Keeps the bars as they stood when the message came, since the engine may move them before
    // the test looks.
    struct Message
    {
        FaceMessage::Kind kind;
        QString text;
        int filePos, fileUpper, totalPos, totalUpper; // the bars when it came
    };

    // Messages are held unanswered (a face that is slow to answer).
    void HoldMessages(bool hold) { std::lock_guard l(m_mutex); m_hold = hold; }
    void AnswerQuestionsWith(FaceReply::Answer answer) { std::lock_guard l(m_mutex); m_answer = answer; }

    // This and the getters below return copies made under the lock, so a test can go through them
    // while the engine goes on recording.
    QStringList Calls() const { std::lock_guard l(m_mutex); return m_calls; }
    QList<Message> Messages() const { std::lock_guard l(m_mutex); return m_messages; }
    State Current() const { std::lock_guard l(m_mutex); return m_state; }
    QList<UpdateResult> StartResults() const { std::lock_guard l(m_mutex); return m_starts; }
    QList<UpdateResult> Finishes() const { std::lock_guard l(m_mutex); return m_finishes; }
    int ResetCount() const { std::lock_guard l(m_mutex); return m_resets; }
    int Incompatibles() const { std::lock_guard l(m_mutex); return m_incompatibles; }
    bool HasPendingMessage() const { std::lock_guard l(m_mutex); return bool(m_pending); }
    // Drops the records and puts the display state back to its defaults, with both ranges at 0 to
    // 100. The hold flag, the chosen answer and a pending reply stay as they are.
    void Clear()
    {
        std::lock_guard l(m_mutex);
        m_calls.clear();
        m_messages.clear();
        m_starts.clear();
        m_finishes.clear();
        m_resets = 0;
        m_incompatibles = 0;
        m_state = {};
    }

    void SetFileLabel(const QString &t) override { Do(QStringLiteral("FileLabel ") + t, [&] { m_state.fileLabel = t; }); }
    void SetTotalLabel(const QString &t) override { Do(QStringLiteral("TotalLabel ") + t, [&] { m_state.totalLabel = t; }); }
    void SetInfoText(const QString &t) override { Do(QStringLiteral("Info ") + t, [&] { m_state.info = t; }); }
    void SetFileRange(int l, int u) override
    {
        Do(QStringLiteral("FileRange %1 %2").arg(l).arg(u), [&] { m_state.fileLower = l; m_state.fileUpper = u; });
    }
    // The empty text keeps position updates out of Calls(); only the latest position can be seen,
    // in Current().
    void SetFilePos(int p) override { Do({}, [&] { m_state.filePos = p; }); }
    void SetTotalRange(int l, int u) override
    {
        Do(QStringLiteral("TotalRange %1 %2").arg(l).arg(u), [&] { m_state.totalLower = l; m_state.totalUpper = u; });
    }
    void SetTotalPos(int p) override { Do({}, [&] { m_state.totalPos = p; }); }
    void SetTimeLeft(const QString &t, qint64) override { Do({}, [&] { m_state.timeLeft = t; }); }
    void LockControls() override { Do({}, [&] { m_state.locked = true; }); }
    // Unlocks the controls and sets both positions to 0, but leaves labels, ranges and the time
    // left as they were.
    void ResetUi() override
    {
        Do(QStringLiteral("ResetUi"), [&] {
            ++m_resets;
            m_state.locked = false;
            m_state.info = QStringLiteral("Select connection and start update");
            m_state.filePos = m_state.totalPos = 0;
        });
    }
    void ShowMessage(const FaceMessage &message, std::shared_ptr<FaceReply> reply) override
    {
        FaceReply::Answer answer;
        {
            // The lock covers only this block and is released before Give. The mutex is not
            // recursive, so an answer that led back into this face on the same thread would
            // deadlock under it.
            std::lock_guard l(m_mutex);
            m_calls << QStringLiteral("Message ") + message.text;
            m_messages.append({message.kind, message.text, m_state.filePos, m_state.fileUpper, m_state.totalPos,
                               m_state.totalUpper});
            if (m_hold) {
                // The shared pointer keeps the reply alive after the return, while the engine's
                // question stays open.
                m_pending = reply;
                return;
            }
            // The chosen answer goes to questions only; other kinds of message get Ok.
            answer = message.kind == FaceMessage::Question ? m_answer : FaceReply::Ok;
        }
        reply->Give(answer);
    }
    // Answers at once even while messages are held, and is counted in Incompatibles() instead of
    // being added to Messages().
    void ShowIncompatible(std::shared_ptr<FaceReply> reply) override
    {
        Do(QStringLiteral("Incompatible"), [&] { ++m_incompatibles; });
        reply->Give(FaceReply::Ok);
    }
    void StartEnded(UpdateResult r) override { Do(QStringLiteral("StartEnded"), [&] { m_starts << r; }); }
    void Finished(UpdateResult r) override { Do(QStringLiteral("Finished"), [&] { m_finishes << r; }); }

private:
    // Logs the call, unless its text is empty, and applies the change under one lock, so a reader
    // never sees one without the other. The function passed in must not call a public method of
    // this class, as these take the same lock.
    template <typename F>
    void Do(const QString &call, F apply)
    {
        std::lock_guard l(m_mutex);
        if (!call.isEmpty())
            m_calls << call;
        apply();
    }

    // Mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    QStringList m_calls;
    QList<Message> m_messages;
    QList<UpdateResult> m_starts, m_finishes;
    State m_state;
    int m_resets = 0;
    int m_incompatibles = 0;
    bool m_hold = false;
    FaceReply::Answer m_answer = FaceReply::Yes;
    std::shared_ptr<FaceReply> m_pending;
};

// Lets an UpdateResult be stored in a QVariant, as Qt Test's data columns require.
Q_DECLARE_METATYPE(UpdateResult)
