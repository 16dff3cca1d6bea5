#pragma once
#include "records/HistoryRecord.h"
#include "instrument/InstrumentIdentity.h"
#include "release/ReleaseDigests.h"
#include "session/UpdateEvents.h"

#include <memory>
#include <mutex>
#include <optional>

class UpdateHistory;

// One update's row in the update history: written when the update reaches
// the instrument (the update command goes out, or an armed road's transfer
// begins) and finished when it ends, so that an update cut short by a power
// loss leaves a row that says so. Both calls come from the run's thread, the
// end also from a stop; a failure to write is returned for the run to report,
// never thrown and never fatal to the update.
class RunHistory
{
public:
    RunHistory(std::shared_ptr<UpdateHistory> history, HistoryStart start);

    // False with the reason when the row could not be written (once per run).
    bool Begin(const InstrumentIdentity &identity, const QString &target, const QString &image,
               const ReleaseDigests &digests, const QString &transcript, QString &error);
    bool End(UpdateResult result, const QString &errorShown, QString &error, const QString &firmwareAfter = {});

    static QString OutcomeText(UpdateResult result);

private:
    std::shared_ptr<UpdateHistory> m_history;
    HistoryStart m_start;
    std::mutex m_lock;
    std::optional<HistoryKey> m_key;
    bool m_begun = false;
    bool m_ended = false;
};
