#include "cli/commands/UpdateCommand.h"

#include "cli/output/EventSink.h"
#include "cli/ExitCodes.h"
#include "cli/runs/InstrumentUpdate.h"
#include "hosting/LanHost.h"
#include "hosting/SleepInhibitor.h"
#include "cli/runs/SignalBridge.h"
#include "cli/runs/TerminalQuestion.h"
#include "session/UpdateSession.h"

#include <QEventLoop>
#include <QFile>

#include <unistd.h>

namespace {

const QString kInterrupted = QStringLiteral("interrupted");
const QString kNotConfirmed = QStringLiteral("the serial update was not confirmed");

// One instrument's run from Start to its end, one exit status. Everything the
// run uses lives here and goes in reverse order: the engine first (its link
// closes), then the server, then the face.
class UpdateRun
{
public:
    UpdateRun(const CliOptions &options, const QString &releaseFolder, EventSink &sink)
        : m_options(options)
        , m_sink(sink)
        , m_update(options, releaseFolder, options.Instruments().first(), sink,
                   [this](int code, const QString &error) { End(code, error); })
        , m_release(releaseFolder)
    {
    }

    int Run()
    {
        SignalBridge bridge;
        QObject::connect(&bridge, &SignalBridge::Received, &m_loop, [this] { End(ExitInterrupted, kInterrupted); });

        if (!m_options.dryRun)
            m_keepAwake.Acquire(); // without logind the update runs all the same
        if (m_options.command == CliCommand::Serial)
            StartSerial();
        else
            StartLan();
        if (m_exitCode < 0)
            m_loop.exec();

        // As Cancel does: the engine stops (the link closes), the server stops.
        m_update.Stop();
        m_server.Stop(true);
        m_keepAwake.Release();
        m_update.Finish(m_exitCode, m_error);
        return m_exitCode;
    }

private:
    void StartSerial()
    {
        if (m_options.yes || m_options.dryRun) {
            if (!m_options.dryRun)
                m_update.Confirmed(true);
            m_update.Start(nullptr, false);
            return;
        }
        // Asked on the terminal while the loop runs, so that a signal still ends the wait.
        m_question = AskSerialQuestion(m_stderr, &m_loop, [this](bool yes) {
            m_update.Confirmed(yes);
            if (yes)
                m_update.Start(nullptr, false);
            else
                End(ExitUsage, kNotConfirmed);
        });
    }

    void StartLan()
    {
        if (!m_options.dryRun) {
            m_server.SetReceiveErrorHandler([this](const QString &text) {
                m_sink.Emit(CliEvent::Message(text, true));
            });
            const bool started = m_server.Start(m_release, 1, m_options.ftpPort);
            if (!started) {
                End(ExitServer, m_server.StartFailure());
                return;
            }
        }
        m_update.Start(m_options.dryRun ? nullptr : &m_server, false);
    }

    void End(int code, const QString &error)
    {
        if (m_exitCode >= 0)
            return;
        m_exitCode = code;
        m_error = error;
        m_loop.quit();
    }

    const CliOptions &m_options;
    EventSink &m_sink;
    QEventLoop m_loop;
    LanHost m_server;
    // A serial update can take 40 minutes: the machine stays awake meanwhile,
    // as it does for the dialog.
    SleepInhibitor m_keepAwake;
    InstrumentUpdate m_update;
    const QString m_release;
    QFile m_stderr;
    std::unique_ptr<TerminalQuestion> m_question;
    int m_exitCode = -1;
    QString m_error;
};

} // namespace

std::unique_ptr<TerminalQuestion> AskSerialQuestion(QFile &stderrFile, QObject *context,
                                                    std::function<void(bool)> answered)
{
    auto question = std::make_unique<TerminalQuestion>(STDIN_FILENO, stderrFile);
    stderrFile.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    QObject::connect(question.get(), &TerminalQuestion::Answered, context, std::move(answered));
    question->Ask(UpdateSession::SerialConfirmationText());
    return question;
}

int RunUpdate(const CliOptions &options, const QString &releaseFolder, const CliTerminal &terminal,
              EventSink &sink)
{
    Q_UNUSED(terminal); // the question reads stdin only when it is a terminal, checked before
    return UpdateRun(options, releaseFolder, sink).Run();
}
