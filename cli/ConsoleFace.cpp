#include "ConsoleFace.h"

#include "CheckCommand.h"
#include "EventSink.h"
#include "ExitCodes.h"
#include "HumanText.h"
#include "UpdatePackage.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// The LAN monitor's texts that are not files or errors of the update.
const QString kFileLabel = QStringLiteral("File");
const QString kTimedOut = QStringLiteral("Connection timed out, aborting transfer");

int Percent(qint64 part, qint64 whole)
{
    return whole > 0 ? int(std::clamp<qint64>(part * 100 / whole, 0, 100)) : 0;
}

} // namespace

ConsoleFace::ConsoleFace(EventSink &sink, UpdateRoad road, QString packageFolder,
                         bool dryRun, End end)
    : m_sink(sink)
    , m_road(road)
    , m_strPackageFolder(std::move(packageFolder))
    , m_dryRun(dryRun)
    , m_end(std::move(end))
{
}

int ConsoleFace::ExitCodeFor(UpdateResult result, bool inStart)
{
    switch (result) {
    case UpdateResult::Succeeded: return ExitUpdated;
    case UpdateResult::Stopped: return ExitInterrupted;
    case UpdateResult::NotConnected: return ExitUnreachable;
    case UpdateResult::Incompatible: return ExitIncompatible;
    case UpdateResult::PackageIncomplete:
    case UpdateResult::ReleaseDamaged: return ExitUsage;
    case UpdateResult::LinkError: return inStart ? ExitUnreachable : ExitFailed;
    case UpdateResult::UnexpectedError:
    case UpdateResult::TransferFailed: return ExitFailed;
    }
    return ExitFailed;
}

void ConsoleFace::Emit(const CliEvent &event)
{
    if (!m_ended)
        m_sink.Emit(event);
}

void ConsoleFace::EndWith(int exitCode, const QString &error)
{
    if (m_ended)
        return;
    if (exitCode == ExitUpdated) {
        if (!m_strFile.isEmpty())
            CloseFile(true);
        if (m_road == UpdateRoad::Lan && !m_dryRun)
            ReportUnseenFiles();
    }
    m_ended = true;
    if (m_end)
        m_end(exitCode, error);
}

// ---- progress ----------------------------------------------------------------

// The instrument asks for one file after the other: a new name means that the
// previous file has arrived whole.
void ConsoleFace::SetFileLabel(const QString &text)
{
    if (text == m_strFile)
        return;
    if (!m_strFile.isEmpty())
        CloseFile(true);
    if (text.isEmpty() || text == kFileLabel) {
        m_strFile.clear();
        return;
    }
    m_strFile = text;
    m_startPending = true;
    m_fileDone = false;
    m_fileBytes = 0;
    const QString path = FindFileNoCase(UpdatePackage(m_strPackageFolder).UpdateDir(), text);
    m_diskSize = path.isEmpty() ? -1 : QFileInfo(path).size();
    // The LAN monitor may set the file's bar before its label, and not again
    // while the range stays: until a range comes, the package's size stands in.
    m_fileSize = m_diskSize;
    m_shownKey = -1;
}

void ConsoleFace::EmitPendingStart()
{
    if (!m_startPending)
        return;
    m_startPending = false;
    Emit(CliEvent::FileStarted(m_strFile, m_diskSize >= 0 ? m_diskSize : m_fileSize));
}

// whole: the file has arrived (its bar is full, or the instrument has moved
// on). A file cut short by a stall is dropped without this.
void ConsoleFace::CloseFile(bool whole)
{
    if (m_strFile.isEmpty() || m_fileDone || !whole)
        return;
    EmitPendingStart();
    m_fileDone = true;
    m_doneFiles << m_strFile.toLower();
    Emit(CliEvent::FileDone(m_strFile, m_diskSize >= 0 ? m_diskSize : m_fileSize));
}

// The LAN monitor polls the file server; a file fetched between two polls
// never shows as the current one. The monitor has counted every file sent, so
// those are done all the same.
void ConsoleFace::ReportUnseenFiles()
{
    UpdatePackage package(m_strPackageFolder);
    for (const QString &name : UpdatePackage::FileNames(m_strImage)) {
        if (m_doneFiles.contains(name.toLower()))
            continue;
        m_doneFiles << name.toLower();
        Emit(CliEvent::FileDone(name, UpdatePackage::QueryFileSize(package.FindFile(name))));
    }
}

void ConsoleFace::SetTotalLabel(const QString &) {}

void ConsoleFace::SetInfoText(const QString &text)
{
    if (text == m_strInfo)
        return;
    m_strInfo = text;
    if (text.isEmpty())
        return;
    Emit(CliEvent::Status(text));
}

void ConsoleFace::SetFileRange(int, int upper)
{
    m_fileSize = upper;
    if (!m_strFile.isEmpty())
        EmitPendingStart();
}

void ConsoleFace::SetFilePos(int pos)
{
    if (m_strFile.isEmpty())
        return;
    EmitPendingStart();
    m_fileBytes = pos;
    MaybeProgress();
    CloseFile(m_fileSize > 0 && m_fileBytes >= m_fileSize);
}

void ConsoleFace::SetTotalRange(int, int upper) { m_totalSize = upper; }

void ConsoleFace::SetTotalPos(int pos)
{
    m_totalBytes = pos;
    MaybeProgress();
}

void ConsoleFace::SetTimeLeft(const QString &, qint64 seconds) { m_secondsLeft = seconds; }

// One progress event per whole percent of the file or of the update.
void ConsoleFace::MaybeProgress()
{
    if (m_strFile.isEmpty() || !m_transferring)
        return;
    if (!m_rateClock.isValid() && m_totalBytes > 0) {
        m_rateClock.start();
        m_rateBase = m_totalBytes;
    }
    const int key = Percent(m_fileBytes, m_fileSize) * 1000 + Percent(m_totalBytes, m_totalSize);
    if (key == m_shownKey)
        return;
    m_shownKey = key;
    double rate = -1;
    if (m_rateClock.isValid() && m_rateClock.elapsed() >= 1000)
        rate = double(m_totalBytes - m_rateBase) * 1000.0 / double(m_rateClock.elapsed());
    Emit(CliEvent::Progress(m_strFile, m_fileBytes, m_fileSize, m_totalBytes, m_totalSize, rate, m_secondsLeft));
}

// The engine locks the controls when an attempt begins: after a stall, the
// instrument has come back.
void ConsoleFace::LockControls()
{
    if (!m_waitingForAttempt)
        return;
    m_waitingForAttempt = false;
    if (m_attemptWatch)
        m_attemptWatch(false);
}

QString ConsoleFace::StallText() { return kTimedOut; }

void ConsoleFace::GiveUpAfterStall()
{
    m_waitingForAttempt = false;
    m_strError = kTimedOut;
    EndWith(ExitFailed, kTimedOut);
}

// ---- boxes -------------------------------------------------------------------

void ConsoleFace::ShowMessage(const FaceMessage &message, std::shared_ptr<FaceReply> reply)
{
    switch (message.kind) {
    case FaceMessage::Error:
        if (m_transferring && message.text == kTimedOut) {
            // The monitor drops the transfer and waits for the instrument to fetch again.
            Emit(CliEvent::Stall(message.text));
            m_strFile.clear();
            m_shownKey = -1;
            m_rateClock.invalidate();
            // The next attempt starts over: its files and its status are its own.
            m_doneFiles.clear();
            m_strInfo.clear();
            Emit(CliEvent::FreshAttempt(QStringLiteral("Waiting for the instrument to fetch the files again")));
            m_waitingForAttempt = true;
            if (m_attemptWatch)
                m_attemptWatch(true);
        } else {
            m_strError = message.text;
            Emit(CliEvent::Message(message.text, true));
        }
        reply->Give(FaceReply::Ok);
        break;
    case FaceMessage::Success:
        Emit(CliEvent::Message(message.text, false));
        reply->Give(FaceReply::Ok);
        break;
    case FaceMessage::Question:
        // The engine asks nothing itself; a question nobody can see is a no.
        Emit(CliEvent::Question(message.text, false));
        reply->Give(FaceReply::No);
        break;
    }
}

void ConsoleFace::ShowIncompatible(std::shared_ptr<FaceReply> reply)
{
    m_strError = QStringLiteral("Incompatible package: the instrument is a %1, the package is for another model").arg(m_strModel);
    Emit(CliEvent::Message(m_strError, true));
    reply->Give(FaceReply::Ok);
}

// ---- the run's course --------------------------------------------------------

void ConsoleFace::StartEnded(UpdateResult result)
{
    if (result != UpdateResult::Succeeded) {
        EndWith(ExitCodeFor(result, true), m_strError);
        return;
    }
    if (m_dryRun) {
        UpdatePackage package(m_strPackageFolder);
        package.ReadVersionFile();
        package.CheckPackage(m_strImage); // measures the files the engine has just checked
        Emit(PlanEvent(package, m_strImage, UpdateCommandFor(m_strImage, m_road)));
        return;
    }
    m_transferring = true;
}

void ConsoleFace::Finished(UpdateResult result)
{
    EndWith(ExitCodeFor(result, !m_transferring), result == UpdateResult::Succeeded ? QString() : m_strError);
}

void ConsoleFace::LinkOpened(const QString &target)
{
    Emit(CliEvent::Connected(m_road == UpdateRoad::Serial ? QStringLiteral("serial") : QStringLiteral("lan"), target));
}

void ConsoleFace::ModelRead(const QString &model)
{
    if (model.isEmpty())
        return;
    m_strModel = model;
    Emit(CliEvent::Model(model));
}

void ConsoleFace::ImageChosen(const QString &hardwareId, const QString &image)
{
    m_strImage = image;
    Emit(CliEvent::ImageChosen(hardwareId, image));
}
