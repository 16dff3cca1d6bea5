/*
 * Writes one history record per run: Begin stores what is known at the start and keeps the key it
 * gets back, and End uses that key to add the outcome. A lock guards both, and flags let each take
 * effect only once. Calls with nothing to do return true and leave the error text alone.
 */
#include "session/RunHistory.h"

#include "session/TranscriptRecorder.h"
#include "records/UpdateHistory.h"

#include <algorithm>

RunHistory::RunHistory(std::shared_ptr<UpdateHistory> history, HistoryStart start)
    : m_history(std::move(history))
    , m_start(std::move(start))
{
}

QString RunHistory::OutcomeText(UpdateResult result)
{
    return result == UpdateResult::Succeeded ? QStringLiteral("updated") : TranscriptRecorder::OutcomeText(result);
}

bool RunHistory::Begin(const InstrumentIdentity &identity, const QString &target, const QString &image,
                       const ReleaseDigests &digests, const QString &transcript, QString &error)
{
    std::lock_guard lock(m_lock);
    // Having no history is not an error: the run goes on unrecorded, and End then finds no key.
    if (m_begun || !m_history)
        return true;
    m_begun = true;
    HistoryStart start = m_start;
    start.startedAt = QDateTime::currentDateTimeUtc();
    if (!target.isEmpty())
        start.target = target;
    start.maker = identity.maker;
    start.model = identity.model;
    start.serial = identity.serial;
    start.firmwareBefore = identity.firmware;
    start.image = image;
    // Sorted so that the same set of files gives the same text, one "name digest" line per file.
    QStringList files = digests.sha256.keys();
    std::sort(files.begin(), files.end());
    QStringList lines;
    for (const QString &file : files)
        lines << file + QLatin1Char(' ') + digests.sha256.value(file);
    start.fileDigests = lines.join(QLatin1Char('\n'));
    start.manifestDigest = digests.manifestSha256;
    if (digests.signature == ReleaseDigests::Signature::Valid)
        start.signer = digests.keyId + QLatin1Char(' ') + digests.trustedComment;
    start.transcript = transcript;
    m_key = m_history->Begin(start);
    error = m_history->LastError();
    // A key alone is not enough, since the history may return one and still report an error; End
    // will use that key all the same.
    return m_key.has_value() && error.isEmpty();
}

bool RunHistory::End(UpdateResult result, const QString &errorShown, QString &error, const QString &firmwareAfter)
{
    std::lock_guard lock(m_lock);
    if (!m_key || m_ended)
        return true;
    // Set before the write, so a failed Finish is not tried again by a later call.
    m_ended = true;
    HistoryEnd end;
    end.outcome = OutcomeText(result);
    end.firmwareAfter = firmwareAfter;
    // A success with a firmware reading afterwards is recorded as "verified", and one without
    // stays "updated".
    if (result == UpdateResult::Succeeded && !firmwareAfter.isEmpty())
        end.outcome = QStringLiteral("verified");
    end.error = result == UpdateResult::Succeeded ? QString() : errorShown;
    const bool ok = m_history->Finish(*m_key, end);
    error = ok ? QString() : m_history->LastError();
    return ok;
}
