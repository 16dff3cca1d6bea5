/*
 * Runs one question from the event loop: Ask sets up the text and a read notifier, OnReadable
 * collects bytes into lines, and Interpret decides whether a line answers or the prompt is
 * repeated. Finish drops the notifier, whose presence marks an open question, and emits the
 * answer. The output device is borrowed and must outlive this object.
 */
#include "cli/runs/TerminalQuestion.h"

#include "cli/output/HumanText.h"
#include "cli/output/PlainSink.h"

#include <QFileDevice>
#include <QIODevice>
#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

TerminalQuestion::TerminalQuestion(int inputFd, QIODevice &out, QObject *parent)
    : QObject(parent)
    , m_fd(inputFd)
    , m_out(out)
{
}

std::optional<bool> TerminalQuestion::Interpret(const QString &line)
{
    const QString word = line.trimmed().toLower();
    if (word == QLatin1String("y") || word == QLatin1String("yes"))
        return true;
    if (word.isEmpty() || word == QLatin1String("n") || word == QLatin1String("no"))
        return false;
    return std::nullopt;
}

void TerminalQuestion::Ask(const QString &question)
{
    // The message box's line breaks, one per line here.
    QString text = question;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = HumanText::OneLine(line);
    // Trailing breaks would push the [y/N] onto a line of its own.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    m_question = lines.join(QLatin1Char('\n'));
    // Input left from an earlier question must not answer this one.
    m_pending.clear();
    delete m_notifier;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminalQuestion::OnReadable);
    Prompt();
}

void TerminalQuestion::Prompt()
{
    m_out.write((m_question + QStringLiteral(" [y/N] ")).toUtf8());
    // The prompt ends without a newline, so it could otherwise sit in the file's buffer unseen.
    if (auto *file = qobject_cast<QFileDevice *>(&m_out))
        file->flush();
}

void TerminalQuestion::OnReadable()
{
    char buffer[256];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // Read errors other than the two above also end here, as a no.
    if (n <= 0) { // end of input: nobody will answer
        WriteLine(m_out, QString());
        Finish(false);
        return;
    }
    // "ye" and then "s\n" from two reads make one "yes"; decoding waits for the whole line, so a
    // split multibyte character stays intact.
    m_pending.append(buffer, n);
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromLocal8Bit(m_pending.left(end));
        m_pending.remove(0, end + 1);
        if (const std::optional<bool> answer = Interpret(line)) {
            Finish(*answer);
            return;
        }
        Prompt();
    }
}

void TerminalQuestion::Finish(bool yes)
{
    m_notifier->setEnabled(false);
    // This runs inside the notifier's own activated signal, so deleting it directly is not
    // possible.
    m_notifier->deleteLater();
    // Cleared before the signal, so a connected slot can already call Ask again.
    m_notifier = nullptr;
    emit Answered(yes);
}
