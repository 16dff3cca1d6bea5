#pragma once
#include "records/HistoryLocation.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <optional>

// One short-lived connection to the history database, opened on the calling
// thread under a name of its own and removed again when it goes: Qt SQL
// connections belong to the thread that opened them, so every call of the
// store makes its own. Opening prepares the database for concurrent writers
// (SQLite: WAL, a bounded busy wait) and creates or checks the schema.
// Errors are returned as text, never thrown.
class HistoryConnection
{
public:
    struct Limits
    {
        int busyTimeoutMs = 2000;    // SQLite: how long one statement waits for a lock
        int attempts = 3;            // SQLite: tries of a statement that still found it locked
        int connectTimeoutSeconds = 3; // PostgreSQL
    };

    static constexpr int kSchemaVersion = 1;

    HistoryConnection(const HistoryLocation &location, const Limits &limits);
    ~HistoryConnection();
    HistoryConnection(const HistoryConnection &) = delete;
    HistoryConnection &operator=(const HistoryConnection &) = delete;

    // False with Error() when the database cannot be opened or its schema is
    // not one this program can write.
    bool Open();

    // Runs one statement with its values bound in order; SQLite statements
    // that meet a lock are tried again within the limits. The query holds the
    // result rows. nullopt with Error() on failure.
    std::optional<QSqlQuery> Run(const QString &sql, const QVariantList &values = {});

    QString Error() const { return m_error; }

private:
    bool Prepare();
    bool EnsureSchema();
    bool IsLocked(const QSqlQuery &query) const;

    HistoryLocation m_location;
    Limits m_limits;
    QString m_name;
    QString m_error;
};
