/*
 * Runs the update of one instrument, from opening its transcript to writing its result. Prepare
 * comes first, because it opens the transcript and reads the model that Start hands to the
 * session. Start builds the chain in which the UpdateSession reports to a QueuedFace, which passes
 * the calls on to a ConsoleFace, and then sets off on the serial or LAN road. The end of the run
 * arrives through the End callback, which writes no result itself; that happens when Finish is
 * called. Prepare and Finish share m_finished, so that one result is written.
 */
#include "InstrumentUpdate.h"

#include "CFileServer.h"
#include "CPort.h"
#include "ConsoleFace.h"
#include "EventSink.h"
#include "ExitCodes.h"
#include "FileServerSource.h"
#include "QueuedFace.h"
#include "UpdatePackage.h"
#include "UpdateSession.h"

#include <QFileInfo>
#include <QHostAddress>

// Any command other than Serial takes the LAN road, where the target is a host; on the serial road
// it is a device path.
InstrumentUpdate::InstrumentUpdate(const CliOptions &options, QString releaseFolder, QString target,
                                   EventSink &sink, End end)
    : m_options(options)
    , m_release(std::move(releaseFolder))
    , m_target(std::move(target))
    , m_road(options.command == CliCommand::Serial ? UpdateRoad::Serial : UpdateRoad::Lan)
    , m_sink(sink)
    , m_end(std::move(end))
{
}

InstrumentUpdate::~InstrumentUpdate()
{
    // Runs before the members are destroyed, so the session is stopped while the faces it reports
    // to still exist.
    Stop();
}

QString InstrumentUpdate::TranscriptPath() const
{
    // Empty when no transcript could be opened, so the result does not name a file that was not
    // written.
    return m_transcript.IsOpen() ? m_transcript.Path() : QString();
}

bool InstrumentUpdate::Prepare()
{
    if (!m_options.logFile.isEmpty()) {
        if (!m_transcript.OpenPath(m_options.logFile)) {
            // An explicit path that cannot be written stops before anything is sent.
            m_finished = true;
            // Goes straight to the sink, as there is no transcript to write to. m_finished is
            // already set, so a later Finish adds no second result.
            m_sink.Finish(ExitUsage, QStringLiteral("cannot write the transcript %1: %2")
                                         .arg(m_options.logFile, m_transcript.ErrorString()));
            return false;
        }
    } else if (!m_transcript.OpenNew(UpdateTranscript::DefaultFolder(), m_road, m_target)) {
        // The transcript in the default folder is optional: failing to open it gives a message and
        // the run goes on.
        m_sink.Emit(CliEvent::Message(
            QStringLiteral("no transcript is written: %1").arg(m_transcript.ErrorString()), true));
    }
    WriteSettings();
    return true;
}

void InstrumentUpdate::WriteSettings()
{
    UpdatePackage package(m_release);
    package.ReadVersionFile();
    // Kept for Start as well as for the transcript; without this call the session would get an
    // empty model.
    m_model = package.Model();
    m_transcript.Settings(QStringLiteral("road"), m_road == UpdateRoad::Serial ? QStringLiteral("serial")
                                                                                : QStringLiteral("lan"));
    if (m_road == UpdateRoad::Serial) {
        m_transcript.Settings(QStringLiteral("port"), m_target);
        m_transcript.Settings(QStringLiteral("baud"), QString::number(m_options.baud));
    } else {
        m_transcript.Settings(QStringLiteral("host"), m_target);
        m_transcript.Settings(QStringLiteral("tcp port"), QString::number(m_options.tcpPort));
        m_transcript.Settings(QStringLiteral("ftp port"),
                              QString::number(m_options.ftpPort.value_or(CFileServer::DefaultPort())));
    }
    m_transcript.Settings(QStringLiteral("release"), QFileInfo(m_release).absoluteFilePath());
    m_transcript.Settings(QStringLiteral("model"), package.Model());
    m_transcript.Settings(QStringLiteral("version"), package.VersionText());
    m_transcript.Settings(QStringLiteral("dry run"), m_options.dryRun ? QStringLiteral("yes") : QStringLiteral("no"));
}

// Records the question together with its answer. It neither starts nor stops anything, so acting
// on a "no" is up to the caller.
void InstrumentUpdate::Confirmed(bool yes)
{
    m_sink.Emit(CliEvent::Question(UpdateSession::SerialConfirmationText(), yes));
    m_transcript.Note(yes ? QStringLiteral("Serial update confirmed") : QStringLiteral("Serial update not confirmed"));
}

void InstrumentUpdate::Start(CFileServer *server, bool pinned)
{
    m_face = std::make_unique<ConsoleFace>(m_sink, m_transcript, m_road, m_release, m_options.dryRun,
                                           [this](int code, const QString &error) {
                                               if (m_end)
                                                   m_end(code, error);
                                           });
    m_queued = std::make_unique<QueuedFace>(&m_context, *m_face, [](quint64) { return true; });
    // Without a server m_source stays null, and that null is what SetLanSource receives below.
    if (server) {
        m_source = std::make_unique<FileServerSource>(*server);
        // QHostAddress parses addresses and does not look up names, so pinning needs a target
        // written as an IP address.
        if (pinned)
            m_source->Pin(QHostAddress(m_target));
    }
    m_session = std::make_unique<UpdateSession>(*m_queued, m_release, m_model);
    m_session->Port().SetConnectTrace(false); // stdout holds the events only; "connected" says it
    // The source, like the serial device below, is set before the start call that makes use of it.
    m_session->SetLanSource(m_source.get());
    if (m_road == UpdateRoad::Serial) {
        UpdateSession::SerialSettings settings;
        settings.baudRate = m_options.baud;
        m_session->SetSerialDevice(m_target);
        m_session->StartSerial(settings, m_options.dryRun);
        return;
    }
    UpdateSession::LanSettings settings;
    settings.address = m_target;
    settings.tcpPort = m_options.tcpPort;
    m_session->StartLan(settings, m_options.dryRun);
}

void InstrumentUpdate::Stop()
{
    // Does nothing before Start. The session is kept, so the destructor stops it again after an
    // explicit Stop.
    if (m_session)
        m_session->Stop();
}

void InstrumentUpdate::Finish(int exitCode, const QString &error)
{
    // The first result wins, for example when an interruption and the engine's own end both report
    // one.
    if (m_finished)
        return;
    m_finished = true;
    m_transcript.Result(exitCode, error);
    m_sink.Finish(exitCode, error, TranscriptPath());
}
