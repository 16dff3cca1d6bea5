#pragma once
#include "cli/CliOptions.h"
#include "release/PackageFiles.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class LanHost;
class ConsoleFace;
class EventSink;
class FileServerSource;
struct InstrumentIdentity;
class QueuedFace;
class UpdateSession;

// One instrument's update on the command line: its engine (which
// writes the transcript) with the console face, and (LAN) its view of the file server. The
// same for a single update and for each instrument of several at once; the
// caller owns the file server, the signals and the event loop.
class InstrumentUpdate
{
public:
    using End = std::function<void(int exitCode, const QString &error)>;

    // target: the device or the address; sink: where its events go; end:
    // called once when its run ends (on the caller's thread).
    InstrumentUpdate(const CliOptions &options, QString releaseFolder, QString target, EventSink &sink, End end);
    ~InstrumentUpdate();

    // With --skip-current: an instrument this names is left alone too (see
    // UpdateSession::Settings::leaveAlone; called on the engine's thread). Before Start.
    void SetLeaveAlone(std::function<bool(const InstrumentIdentity &)> leaveAlone)
    {
        m_leaveAlone = std::move(leaveAlone);
    }
    // Serial: the answer to the 40-minute question, for the events and the transcript.
    void Confirmed(bool yes);
    // Starts the engine. server: the LAN road's file server, already
    // listening (null on a dry run); pinned: only this instrument's FTP sessions count.
    // An explicit --log that cannot be written ends the run before anything is sent.
    void Start(const LanHost *host, bool pinned);
    // Ends the run wherever it is and closes the link. Idempotent.
    void Stop();
    // Writes the result to the sink once (the engine has ended the transcript).
    void Finish(int exitCode, const QString &error);

    QString Target() const { return m_target; }
    QString TranscriptPath() const;

private:
    // A transcript write that failed during the update: the engine's threads
    // note it here, the caller's thread reports it (once).
    struct TranscriptTrouble
    {
        std::mutex lock;
        QString text;          // the first failure
    };
    void ReportTranscriptTrouble();
    // Runs call on the caller's thread later, from any thread; dropped once
    // this object is gone.
    struct Anchor
    {
        InstrumentUpdate *owner = nullptr; // caller's thread only
    };
    void Post(std::function<void(InstrumentUpdate &)> call) const;


    const CliOptions &m_options;
    const QString m_release;
    const QString m_target;
    const UpdateRoad m_road;
    EventSink &m_sink;
    End m_end;
    std::function<bool(const InstrumentIdentity &)> m_leaveAlone;
    std::unique_ptr<ConsoleFace> m_face;
    std::unique_ptr<QueuedFace> m_queued;
    std::unique_ptr<FileServerSource> m_source; // outlives the engine's runs
    std::shared_ptr<TranscriptTrouble> m_trouble = std::make_shared<TranscriptTrouble>();
    bool m_troubleReported = false;
    std::shared_ptr<Anchor> m_anchor = std::make_shared<Anchor>();
    std::unique_ptr<UpdateSession> m_session;
    bool m_finished = false;
};
