#include "TranscriptRecorder.h"

#include "UpdatePackage.h"

namespace {
const QString kTimedOut = QStringLiteral("Connection timed out, aborting transfer");
} // namespace

TranscriptRecorder::TranscriptRecorder(Plan plan, UpdateTranscript::Clock clock)
    : m_plan(std::move(plan))
    , m_clock(std::move(clock))
    , m_strImage(m_plan.image)
{
}

QString TranscriptRecorder::OutcomeText(UpdateResult result)
{
    switch (result) {
    case UpdateResult::Succeeded: return QStringLiteral("succeeded");
    case UpdateResult::Stopped: return QStringLiteral("stopped");
    case UpdateResult::NotConnected: return QStringLiteral("not connected");
    case UpdateResult::Incompatible: return QStringLiteral("incompatible package");
    case UpdateResult::PackageIncomplete: return QStringLiteral("package incomplete");
    case UpdateResult::LinkError: return QStringLiteral("link error");
    case UpdateResult::UnexpectedError: return QStringLiteral("unexpected error");
    case UpdateResult::TransferFailed: return QStringLiteral("transfer failed");
    case UpdateResult::ReleaseDamaged: return QStringLiteral("release refused");
    }
    return QStringLiteral("failed");
}

bool TranscriptRecorder::OpenLocked(bool armed)
{
    auto transcript = std::make_unique<UpdateTranscript>(m_clock);
    const bool opened = m_plan.path.isEmpty() ? transcript->OpenNew(m_plan.folder, m_plan.road, m_plan.label)
                                              : transcript->OpenPath(m_plan.path);
    m_pathUsed = m_pathUsed || !m_plan.path.isEmpty();
    if (!opened) {
        m_strError = transcript->ErrorString();
        return false;
    }
    m_strError.clear();
    m_strPath = transcript->Path();
    m_strInfo.clear();
    m_strLastError.clear();
    for (const auto &setting : m_plan.settings)
        transcript->Settings(setting.first, setting.second);
    if (armed) {
        // No Start has checked the package for this transfer.
        transcript->Note(QStringLiteral("The instrument began a transfer on the armed road"));
        transcript->PackageCheck(UpdatePackage(m_plan.packageFolder), m_strImage, &m_digests);
    }
    if (m_digests.computed)
        transcript->Release(m_digests);
    m_transcript = std::move(transcript);
    return true;
}

bool TranscriptRecorder::Open()
{
    std::lock_guard lock(m_lock);
    return OpenLocked(false);
}

void TranscriptRecorder::OpenIfClosed()
{
    std::lock_guard lock(m_lock);
    if (!m_transcript && !m_pathUsed)
        OpenLocked(true);
}

void TranscriptRecorder::InfoText(const QString &text)
{
    std::lock_guard lock(m_lock);
    if (!m_transcript || text == m_strInfo)
        return;
    m_strInfo = text;
    if (!text.isEmpty())
        m_transcript->Note(text);
}

void TranscriptRecorder::Message(const FaceMessage &message)
{
    std::lock_guard lock(m_lock);
    if (!m_transcript)
        return;
    if (message.kind == FaceMessage::Error && message.text == kTimedOut) {
        m_transcript->Stall(message.text);
        return;
    }
    if (message.kind == FaceMessage::Error) {
        m_strLastError = message.text;
        m_transcript->Note(QStringLiteral("Error: ") + message.text);
    } else {
        m_transcript->Note(message.text);
    }
}

void TranscriptRecorder::Incompatible()
{
    std::lock_guard lock(m_lock);
    if (!m_transcript)
        return;
    m_strLastError = QStringLiteral("Incompatible package: the instrument is a %1, the package is for another model")
                         .arg(m_strModel);
    m_transcript->Note(m_strLastError);
}

void TranscriptRecorder::LinkOpened(const QString &target)
{
    std::lock_guard lock(m_lock);
    if (m_transcript)
        m_transcript->Note(QStringLiteral("Connected to %1").arg(target));
}

void TranscriptRecorder::ModelRead(const QString &model)
{
    std::lock_guard lock(m_lock);
    m_strModel = model;
}

void TranscriptRecorder::ImageChosen(const QString &hardwareId, const QString &image)
{
    std::lock_guard lock(m_lock);
    m_strImage = image;
    if (!m_transcript)
        return;
    m_transcript->Note(QStringLiteral("Hardware id %1: application image %2").arg(hardwareId.trimmed(), image));
    m_transcript->PackageCheck(UpdatePackage(m_plan.packageFolder), image, &m_digests);
}

void TranscriptRecorder::Exchanged(bool sent, const QString &text)
{
    std::lock_guard lock(m_lock);
    if (!m_transcript)
        return;
    if (sent)
        m_transcript->Command(text);
    else
        m_transcript->Reply(text);
}

void TranscriptRecorder::PeerRequest(const QString &request)
{
    std::lock_guard lock(m_lock);
    if (m_transcript)
        m_transcript->PeerRequest(request);
}

void TranscriptRecorder::SetDigests(const ReleaseDigests &digests)
{
    std::lock_guard lock(m_lock);
    m_digests = digests;
    if (m_transcript)
        m_transcript->Release(m_digests);
}

void TranscriptRecorder::End(UpdateResult result)
{
    std::lock_guard lock(m_lock);
    if (!m_transcript)
        return;
    m_transcript->Result(OutcomeText(result), result == UpdateResult::Succeeded ? QString() : m_strLastError);
    m_transcript.reset();
}

QString TranscriptRecorder::Path() const
{
    std::lock_guard lock(m_lock);
    return m_strPath;
}

QString TranscriptRecorder::Error() const
{
    std::lock_guard lock(m_lock);
    return m_strError;
}
