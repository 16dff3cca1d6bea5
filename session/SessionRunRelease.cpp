// The release check of a run: at Start, before anything reaches the
// instrument; on an armed road only the digests for the transcript.
#include "session/SessionRun.h"

#include "release/ReleaseVerification.h"

namespace {

// The run's digests go to its session (LastDigests()) and its transcript.
void Keep(std::mutex &lock, ReleaseDigests &kept, RunReporter &report,
          const ReleaseDigests &digests)
{
    {
        std::lock_guard guard(lock);
        kept = digests;
    }
    if (TranscriptRecorder *recorder = report.Recorder())
        recorder->SetDigests(digests);
    report.KeepDigests(digests);
}

} // namespace

ReleaseDigests UpdateSession::LastDigests() const
{
    std::lock_guard guard(m_digestLock);
    return m_lastDigests;
}

bool UpdateSession::Run::ReleaseVerified()
{
    const ReleaseCheck check =
        VerifyRelease(m_session.m_strPackageFolder, m_session.m_releasePolicy, [this] { return Stopping(); });
    if (check.stopped)
        return false;
    Keep(m_session.m_digestLock, m_session.m_lastDigests, m_report, check.digests);
    if (!check.ok)
        m_report.ShowError(check.message);
    return check.ok;
}

void UpdateSession::Run::RecordRelease()
{
    const ReleaseCheck check =
        VerifyRelease(m_session.m_strPackageFolder, m_session.m_releasePolicy, [this] { return Stopping(); });
    if (!check.stopped)
        Keep(m_session.m_digestLock, m_session.m_lastDigests, m_report, check.digests);
}
