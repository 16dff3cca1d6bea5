#pragma once
#include <QObject>
#include <QString>

#include <optional>

class QIODevice;
class QSocketNotifier;

// Asks a yes/no question on a terminal without blocking the event loop (a
// signal can still stop the run while nobody answers): writes the question
// and " [y/N] " to out, reads the answer from the input fd as it comes.
// "y"/"yes" say yes; "n"/"no", an empty line and end of input say no; anything
// else asks again.
class TerminalQuestion : public QObject
{
    Q_OBJECT
public:
    TerminalQuestion(int inputFd, QIODevice &out, QObject *parent = nullptr);

    void Ask(const QString &question);
    bool IsAsking() const { return m_notifier != nullptr; }

    // The answer a line means: yes, no, or nullopt to ask again.
    static std::optional<bool> Interpret(const QString &line);

signals:
    void Answered(bool yes);

private:
    void Prompt();
    void OnReadable();
    void Finish(bool yes);

    int m_fd;
    QIODevice &m_out;
    QString m_question;
    QByteArray m_pending; // a line read only in part
    QSocketNotifier *m_notifier = nullptr; // child, while asking
};
