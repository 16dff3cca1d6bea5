// The release check of a run: at Start, before anything reaches the
// instrument; on an armed road only the digests for the transcript.
#include "session/SessionRun.h"

#include "release/ReleaseVerification.h"
#include "session/LatestDigests.h"
#include "session/RunReporter.h"
#include "session/TranscriptRecorder.h"

namespace {

// The run's digests go to its session (LastDigests()) and its transcript.
void Keep(LatestDigests &kept, RunReporter &report, const ReleaseDigests &digests)
{
    kept.Keep(digests);
    if (TranscriptRecorder *recorder = report.Recorder())
        recorder->SetDigests(digests);
    report.KeepDigests(digests);
}

} // namespace

bool SessionRun::ReleaseVerified()
{
    const ReleaseCheck check = VerifyRelease(m_packageFolder, m_settings.releasePolicy, [this] { return Stopping(); });
    if (check.stopped)
        return false;
    Keep(m_digests, m_report, check.digests);
    if (!check.ok)
        m_report.ShowError(check.message);
    return check.ok;
}

void SessionRun::RecordRelease()
{
    const ReleaseCheck check = VerifyRelease(m_packageFolder, m_settings.releasePolicy, [this] { return Stopping(); });
    if (!check.stopped)
        Keep(m_digests, m_report, check.digests);
}
