/*
 * Builds one engine run from the command-line options and carries its outcome to the sink. Start
 * chains the engine to a QueuedFace, that to a ConsoleFace, and that to the caller's end callback;
 * the caller then uses Finish to write the result. Transcript failures take a separate path: the
 * engine's threads store the first one under a lock and Post a report to the application's thread.
 * Stop and the destructor take the engine down before the objects it refers to.
 */
#include "cli/runs/InstrumentUpdate.h"

#include "hosting/LanHost.h"
#include "link/CPort.h"
#include "cli/runs/ConsoleFace.h"
#include "cli/output/EventSink.h"
#include "cli/ExitCodes.h"
#include "hosting/FileServerSource.h"
#include "session/QueuedFace.h"
#include "records/UpdateHistory.h"
#include "release/UpdatePackage.h"
#include "session/UpdateSession.h"

#include <QCoreApplication>
#include <QHostAddress>

InstrumentUpdate::InstrumentUpdate(const CliOptions &options, QString releaseFolder, QString target,
                                   EventSink &sink, End end)
    : m_options(options)
    , m_release(std::move(releaseFolder))
    , m_target(std::move(target))
    , m_road(options.command == CliCommand::Serial ? UpdateRoad::Serial : UpdateRoad::Lan)
    , m_sink(sink)
    , m_end(std::move(end))
{
    // Queued calls hold the anchor and not this object, so they can outlive it and still find out
    // that it is gone.
    m_anchor->owner = this;
}

InstrumentUpdate::~InstrumentUpdate()
{
    Stop();
    // The engine goes first because it holds a reference to the queued face and a plain pointer to
    // the file source.
    m_session.reset();
    m_anchor->owner = nullptr; // a call still queued finds no one
}

void InstrumentUpdate::Post(std::function<void(InstrumentUpdate &)> call) const
{
    // The call is queued even when the poster is already on the application's thread, so it never
    // runs inside Post. Owner is checked and used on that one thread, which is why it needs no
    // lock.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [anchor = m_anchor, call = std::move(call)] {
            if (anchor->owner)
                call(*anchor->owner);
        },
        Qt::QueuedConnection);
}

QString InstrumentUpdate::TranscriptPath() const
{
    return m_session ? m_session->TranscriptPath() : QString();
}

void InstrumentUpdate::Confirmed(bool yes)
{
    m_sink.Emit(CliEvent::Question(UpdateSession::SerialConfirmationText(), yes));
}

// Call SetLeaveAlone before this, as the settings take their copy here. The order inside matters
// too: faces and file source must exist before the session that refers to them.
void InstrumentUpdate::Start(const LanHost *host, bool pinned)
{
    m_face = std::make_unique<ConsoleFace>(m_sink, m_road, m_release, m_options.dryRun,
                                           [this](int code, const QString &error) {
                                               if (m_end)
                                                   m_end(code, error);
                                           });
    m_queued = std::make_unique<QueuedFace>(*m_face, [](quint64) { return true; });
    if (host) {
        m_source = host->NewSource();
        if (pinned)
            m_source->Pin(QHostAddress(m_target));
    }
    UpdatePackage package(m_release);
    package.ReadVersionFile(); // the model the engine checks the instrument against
    UpdateSession::Settings settings;
    settings.lanSource = m_source.get();
    settings.onTranscriptFailure = [this, trouble = m_trouble](const QString &text) {
        {
            std::lock_guard lock(trouble->lock);
            // Only the first failure is stored and posted; later ones return here, so a disk that
            // stays full does not flood the event queue.
            if (!trouble->text.isEmpty())
                return;
            trouble->text = text;
        }
        // Posted after the lock is released; the report takes the same lock on the caller's
        // thread.
        Post([](InstrumentUpdate &update) { update.ReportTranscriptTrouble(); });
    };
    settings.releasePolicy = ReleasePolicyFor(m_options);
    // Zero leaves the engine's own verification time-out in place.
    if (m_options.verifySeconds > 0)
        settings.verifyTimeout = std::chrono::seconds(m_options.verifySeconds);
    // A dry run gets no history, so the engine is handed nowhere to record it.
    if (!m_options.dryRun) {
        settings.history = std::make_shared<UpdateHistory>(HistoryLocation::Choose(m_options.historyDb));
        settings.face = QStringLiteral("cli");
    }
    settings.skipCurrent = m_options.skipCurrent;
    settings.leaveAlone = m_leaveAlone;
    if (!m_options.logFile.isEmpty())
        settings.transcriptPath = m_options.logFile;
    if (m_road == UpdateRoad::Serial) {
        settings.serialDevice = m_target;
        settings.timings.keyWait = std::chrono::seconds(m_options.keyWaitSeconds);
    } else {
        // A script or a bench must end: after a stall the instrument has this
        // long to start again (0: for ever, as the dialog waits).
        settings.timings.lanMonitor.retryWait = std::chrono::seconds(m_options.retryWaitSeconds);
    }
    // The settings are moved away here, so everything must be filled in before this line.
    m_session = std::make_unique<UpdateSession>(*m_queued, m_release, package.Model(), std::move(settings));
    m_session->Port().SetConnectTrace(false); // stdout holds the events only; "connected" says it
    bool started = false;
    if (m_road == UpdateRoad::Serial) {
        UpdateSession::SerialSettings serial;
        serial.baudRate = m_options.baud;
        started = m_session->StartSerial(serial, m_options.dryRun);
    } else {
        UpdateSession::LanSettings lan;
        lan.address = m_target;
        lan.tcpPort = m_options.tcpPort;
        started = m_session->StartLan(lan, m_options.dryRun);
    }
    // This end is reported from inside Start, before it returns, and bypasses the console face.
    // The caller must be ready for its end callback to run that early.
    if (!started && m_end)
        m_end(ExitUsage, QStringLiteral("cannot write the transcript %1: %2")
                             .arg(m_options.logFile, m_session->TranscriptError()));
}

void InstrumentUpdate::Stop()
{
    if (m_session)
        m_session->Stop();
}

// Once, as a message (stderr in the plain modes); the result names it again.
void InstrumentUpdate::ReportTranscriptTrouble()
{
    QString text;
    {
        // The text is copied so that the lock is not held while the sink writes.
        std::lock_guard lock(m_trouble->lock);
        text = m_trouble->text;
    }
    if (text.isEmpty() || m_troubleReported)
        return;
    // Finish may report before the queued call arrives; this flag turns the later one into
    // nothing.
    m_troubleReported = true;
    m_sink.Emit(CliEvent::Message(
        QStringLiteral("the transcript ends here, the update goes on: %1").arg(text), true));
}

void InstrumentUpdate::Finish(int exitCode, const QString &error)
{
    // Later calls are ignored, so the first exit code and error stand.
    if (m_finished)
        return;
    m_finished = true;
    const QString path = TranscriptPath();
    // Without a session there is nothing to explain: the path is also empty when Start was never
    // called.
    if (path.isEmpty() && m_session && !m_session->TranscriptError().isEmpty())
        m_sink.Emit(CliEvent::Message(
            QStringLiteral("no transcript was written: %1").arg(m_session->TranscriptError()), true));
    // A failure whose report is still queued is reported now, before the result.
    ReportTranscriptTrouble();
    QString trouble;
    {
        // Read again although just reported, because the result carries the trouble as a field of
        // its own.
        std::lock_guard lock(m_trouble->lock);
        trouble = m_trouble->text;
    }
    m_sink.Finish(exitCode, error, path, trouble);
}
