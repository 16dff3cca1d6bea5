/*
 * Holds what a run needs around its engines: the event loop, the file server, the serial question
 * and the wake lock. StartServer and AskSerialQuestion decide from the options whether they have
 * work to do, and Close undoes them all.
 */
#include "cli/runs/RunHost.h"

#include "cli/CliOptions.h"
#include "cli/ExitCodes.h"
#include "cli/runs/SignalBridge.h"
#include "cli/runs/TerminalQuestion.h"
#include "session/UpdateSession.h"

#include <unistd.h>

RunHost::RunHost(const CliOptions &options, QString releaseFolder)
    : m_options(options)
    , m_release(std::move(releaseFolder))
{
}

RunHost::~RunHost()
{
    Close();
}

void RunHost::Exec(const std::function<void()> &interrupted)
{
    // Signals are bridged only while Exec runs. With a callback given, the loop goes on until
    // something calls Quit.
    SignalBridge bridge;
    QObject::connect(&bridge, &SignalBridge::Received, &m_loop, [this, interrupted] {
        if (interrupted)
            interrupted();
        else
            m_loop.quit();
    });
    m_loop.exec();
}

bool RunHost::StartServer(int instruments, std::function<void(const QString &)> onError, InputProblem &failure)
{
    if (m_options.command != CliCommand::Lan || m_options.dryRun)
        return true;
    m_server.SetReceiveErrorHandler(std::move(onError));
    if (!m_server.Start(m_release, instruments, m_options.ftpPort)) {
        failure = {ExitServer, m_server.StartFailure()};
        return false;
    }
    // Set only after a successful start, so Server() stays null after a failure.
    m_serverUsed = true;
    return true;
}

// True means the answer will come through the callback; on false the callback is never called and
// the caller goes on by itself.
bool RunHost::AskSerialQuestion(std::function<void(bool)> answered)
{
    if (m_options.command != CliCommand::Serial || m_options.yes || m_options.dryRun)
        return false;
    m_question = std::make_unique<TerminalQuestion>(STDIN_FILENO, m_stderr);
    // Must be open before Ask writes to it. Unbuffered, the question shows at once, and
    // DontCloseHandle keeps the process's stderr open when this QFile closes.
    m_stderr.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    QObject::connect(m_question.get(), &TerminalQuestion::Answered, &m_loop, std::move(answered));
    m_question->Ask(UpdateSession::SerialConfirmationText());
    return true;
}

void RunHost::KeepAwake(bool awake)
{
    if (awake)
        m_keepAwake.Acquire();
    else
        m_keepAwake.Release();
}

// The destructor calls this again after an explicit Close, so each step must bear repeating.
void RunHost::Close()
{
    m_question.reset();
    m_server.Stop(true);
    m_keepAwake.Release();
}
