#pragma once
#include "records/HistoryConnection.h"
#include "records/HistoryLocation.h"
#include "records/HistoryRecord.h"

#include <QHash>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>

// The update history: one row per update that reached an instrument, written
// when it begins (outcome "unfinished") and finished when it ends, so that an
// update cut by a crash or a power loss leaves a row that says so. SQLite in
// the state folder by default, or a shared PostgreSQL database. Every call
// may come from any thread, opens its own connection, never throws and never
// waits longer than the limits (SQLite: a busy wait of 2 s, tried 3 times);
// a failure returns nothing or false, and LastError() on the same thread
// says why. The caller reports it and the update goes on. When the shared
// database cannot take a new row, the row is kept in the local SQLite store
// (the key says so) and LastError() still reports the failure.
class UpdateHistory
{
public:
    struct Options
    {
        HistoryConnection::Limits limits;
        // Where rows go while a shared database is unreachable.
        HistoryLocation local = HistoryLocation::Default();
    };

    explicit UpdateHistory(HistoryLocation location = HistoryLocation::Choose());
    UpdateHistory(HistoryLocation location, Options options);

    std::optional<HistoryKey> Begin(const HistoryStart &start);
    bool Finish(const HistoryKey &key, const HistoryEnd &end);
    // Newest first. nullopt on failure.
    std::optional<QList<HistoryRow>> Query(const HistoryFilter &filter);

    // The last call's error on the calling thread; "" after a clean call.
    QString LastError() const;
    const HistoryLocation &Location() const { return m_location; }

    // How a field is stored: identity fields escaped (InstrumentIdentity::Printable)
    // and bounded. Queries by serial or model compare with this form.
    static QString StoredIdentity(const QString &field);

private:
    std::optional<qint64> Insert(const HistoryLocation &where, const HistoryStart &start, QString &error);
    bool Update(const HistoryLocation &where, qint64 id, const HistoryEnd &end, QString &error);
    void SetError(const QString &error);

    HistoryLocation m_location;
    Options m_options;
    mutable std::mutex m_errorLock;
    QHash<Qt::HANDLE, QString> m_errors;
};
