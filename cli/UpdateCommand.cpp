#include "UpdateCommand.h"

#include "CFileServer.h"
#include "CPort.h"
#include "ConsoleFace.h"
#include "EventSink.h"
#include "ExitCodes.h"
#include "FileServerSource.h"
#include "QueuedFace.h"
#include "SignalBridge.h"
#include "TerminalQuestion.h"
#include "UpdatePackage.h"
#include "UpdateSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>

#include <unistd.h>

namespace {

const QString kServerFailed = QStringLiteral("Can't start FTP Server");
const QString kInterrupted = QStringLiteral("interrupted");
const QString kNotConfirmed = QStringLiteral("the serial update was not confirmed");

// The engine's run from Start to its end, one exit status. Everything the run
// uses lives here and goes in reverse order: the engine first (its link
// closes), then the server, then the face.
class UpdateRun
{
public:
    UpdateRun(const CliOptions &options, const QString &releaseFolder, EventSink &sink)
        : m_options(options)
        , m_release(releaseFolder)
        , m_sink(sink)
        , m_road(options.command == CliCommand::Serial ? UpdateRoad::Serial : UpdateRoad::Lan)
    {
    }

    int Run()
    {
        UpdatePackage package(m_release);
        package.ReadVersionFile();

        QObject context; // the face's calls are applied on this thread, in the loop below
        ConsoleFace face(m_sink, m_road, m_release, m_options.dryRun,
                         [this](int code, const QString &error) { End(code, error); });
        QueuedFace queued(&context, face, [](quint64) { return true; });
        UpdateSession session(queued, m_release, package.Model());
        session.Port().SetConnectTrace(false); // stdout holds the events only; "connected" says it
        if (!m_options.logFile.isEmpty())
            session.SetTranscriptPath(m_options.logFile);
        FileServerSource source;
        session.SetLanSource(&source);

        SignalBridge bridge;
        QObject::connect(&bridge, &SignalBridge::Received, &context,
                         [this] { End(ExitInterrupted, kInterrupted); });

        if (m_road == UpdateRoad::Serial)
            StartSerial(session, context);
        else
            StartLan(session);
        if (m_exitCode < 0)
            m_loop.exec();

        // As Cancel does: the engine stops (the link closes), the server stops.
        session.Stop();
        if (m_serverStarted) {
            CFileServer &server = TheFileServer();
            server.ResetFilesSent();
            server.ResetBytesSent();
            server.Stop();
        }
        if (session.TranscriptPath().isEmpty() && !session.TranscriptError().isEmpty())
            m_sink.Emit(CliEvent::Message(
                QStringLiteral("no transcript was written: %1").arg(session.TranscriptError()), true));
        m_sink.Finish(m_exitCode, m_error, session.TranscriptPath());
        return m_exitCode;
    }

private:
    // The engine writes the update's transcript; an explicit path that cannot
    // be written stops before anything is sent.
    void Started(UpdateSession &session, bool started)
    {
        if (!started)
            End(ExitUsage, QStringLiteral("cannot write the transcript %1: %2")
                               .arg(m_options.logFile, session.TranscriptError()));
    }

    void StartSerial(UpdateSession &session, QObject &context)
    {
        UpdateSession::SerialSettings settings;
        settings.baudRate = m_options.baud;
        session.SetSerialDevice(m_options.ports.first());
        const QString question = UpdateSession::SerialConfirmationText();
        if (m_options.yes || m_options.dryRun) {
            if (!m_options.dryRun)
                m_sink.Emit(CliEvent::Question(question, true));
            Started(session, session.StartSerial(settings, m_options.dryRun));
            return;
        }
        // Asked on the terminal while the loop runs, so that a signal still ends the wait.
        m_question = std::make_unique<TerminalQuestion>(STDIN_FILENO, m_stderr);
        m_stderr.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
        QObject::connect(m_question.get(), &TerminalQuestion::Answered, &context,
                         [this, &session, settings, question](bool yes) {
                             m_sink.Emit(CliEvent::Question(question, yes));
                             if (yes)
                                 Started(session, session.StartSerial(settings, false));
                             else
                                 End(ExitUsage, kNotConfirmed);
                         });
        m_question->Ask(question);
    }

    void StartLan(UpdateSession &session)
    {
        UpdateSession::LanSettings settings;
        settings.address = m_options.hosts.first();
        settings.tcpPort = m_options.tcpPort;
        if (!m_options.dryRun) {
            // The dialog's server set-up: the package's Update folder on the chosen port.
            CFileServer &server = TheFileServer();
            server.SetReceiveErrorHandler([this](const QString &text) { m_sink.Emit(CliEvent::Message(text, true)); });
            if (m_options.ftpPort)
                server.SetPort(*m_options.ftpPort);
            QString home = UpdatePackage(m_release).UpdateDir();
            if (home.endsWith(QLatin1Char('/')))
                home.chop(1);
            server.SetHomeFolder(home);
            if (server.IsActive())
                server.Stop();
            if (!server.Start()) {
                End(ExitServer, kServerFailed);
                return;
            }
            m_serverStarted = true;
        }
        Started(session, session.StartLan(settings, m_options.dryRun));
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
    const QString m_release;
    EventSink &m_sink;
    const UpdateRoad m_road;
    QEventLoop m_loop;
    QFile m_stderr;
    std::unique_ptr<TerminalQuestion> m_question;
    bool m_serverStarted = false;
    int m_exitCode = -1;
    QString m_error;
};

} // namespace

int RunUpdate(const CliOptions &options, const QString &releaseFolder, const CliTerminal &terminal,
              EventSink &sink)
{
    Q_UNUSED(terminal); // the question reads stdin only when it is a terminal, checked before
    return UpdateRun(options, releaseFolder, sink).Run();
}
