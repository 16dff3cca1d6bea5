/*
 * Keeps one named Qt SQL connection to the update history, in SQLite or PostgreSQL, and runs
 * statements on it. Open comes first: it checks the location and driver, registers and opens the
 * connection, then calls Prepare and EnsureSchema, which go through Run. The methods share the
 * connection by its name in Qt's registry instead of holding a handle, and the destructor takes
 * that name out again. A failed step returns false or an empty optional and leaves its reason in
 * m_error.
 */
#include "records/HistoryConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlError>
#include <QThread>

#include <atomic>

namespace {

QString NextConnectionName()
{
    // Qt's registry of connections is shared by the whole process, and adding a name twice
    // replaces the earlier connection. The atomic counter keeps names distinct even when objects
    // are made on several threads.
    static std::atomic<quint64> counter{0};
    return QStringLiteral("tavrin-history-%1").arg(++counter);
}

QString Reason(const QSqlError &error)
{
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// The schema of version 1. Times are UTC in ISO 8601 with milliseconds, so
// that text order is time order on both databases.
QStringList SchemaStatements(bool postgres)
{
    const QString id = postgres ? QStringLiteral("id BIGSERIAL PRIMARY KEY")
                                : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT");
    // Each statement does nothing when its object exists, so the list can run again after another
    // process has created the schema. A row inserted without an outcome reads as 'unfinished'.
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS updates (") + id
            + QStringLiteral(", started_at TEXT NOT NULL, ended_at TEXT, face TEXT, road TEXT, target TEXT,"
                             " maker TEXT, model TEXT, serial TEXT, firmware_before TEXT, release_version TEXT,"
                             " release_folder TEXT, image TEXT, file_digests TEXT, manifest_digest TEXT,"
                             " signer TEXT, outcome TEXT NOT NULL DEFAULT 'unfinished', firmware_after TEXT,"
                             " transcript TEXT, error TEXT)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS updates_serial ON updates (serial, started_at)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS updates_model ON updates (model, started_at)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS updates_started ON updates (started_at)"),
    };
}

} // namespace

HistoryConnection::HistoryConnection(const HistoryLocation &location, const Limits &limits)
    : m_location(location)
    , m_limits(limits)
    , m_name(NextConnectionName())
{
}

HistoryConnection::~HistoryConnection()
{
    {
        // The inner block destroys this handle before removeDatabase runs; Qt warns that a
        // connection is still in use while a handle to it exists. The false argument keeps the
        // lookup from opening a closed connection.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isValid())
            db.close();
    }
    if (QSqlDatabase::contains(m_name))
        QSqlDatabase::removeDatabase(m_name);
}

bool HistoryConnection::Open()
{
    if (!m_location.IsValid()) {
        m_error = m_location.error;
        return false;
    }
    const bool postgres = m_location.kind == HistoryLocation::Kind::Postgres;
    const QString driver = postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        m_error = postgres ? QStringLiteral("Qt SQL's PostgreSQL driver is not installed (libqt6sql6-psql)")
                           : QStringLiteral("Qt SQL's SQLite driver is not installed (libqt6sql6-sqlite)");
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_name);
    if (postgres) {
        db.setHostName(m_location.host);
        if (m_location.port > 0)
            db.setPort(m_location.port);
        db.setUserName(m_location.user);
        db.setPassword(m_location.password);
        db.setDatabaseName(m_location.database);
        db.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(m_limits.connectTimeoutSeconds));
    } else {
        const QString folder = QFileInfo(m_location.path).absolutePath();
        // SQLite creates a missing database file but not its folder. mkpath also succeeds when the
        // folder is already there.
        if (!QDir().mkpath(folder)) {
            m_error = QStringLiteral("cannot create the folder %1").arg(folder);
            return false;
        }
        // Only a regular file: a FIFO or device there would block or be no database.
        const QFileInfo file(m_location.path);
        if (file.exists() && !file.isFile()) {
            m_error = QStringLiteral("%1 is not a regular file").arg(m_location.path);
            return false;
        }
        db.setDatabaseName(m_location.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_limits.busyTimeoutMs));
    }
    if (!db.open()) {
        m_error = QStringLiteral("cannot open the history database %1: %2")
                      .arg(m_location.Describe(), Reason(db.lastError()));
        return false;
    }
    return Prepare() && EnsureSchema();
}

bool HistoryConnection::Prepare()
{
    if (m_location.kind != HistoryLocation::Kind::Sqlite)
        return true;
    // Readers never wait for the writer, and writers wait for each other only
    // as long as one short transaction takes.
    const std::optional<QSqlQuery> mode = Run(QStringLiteral("PRAGMA journal_mode=WAL"));
    if (!mode)
        return false;
    return true;
}

bool HistoryConnection::EnsureSchema()
{
    // Three answers: empty when the table has no row yet, false when the version is newer than
    // this program knows (m_error is set), true for a version up to kSchemaVersion.
    const auto checkVersion = [this](QSqlQuery &query) -> std::optional<bool> {
        if (!query.next())
            return std::nullopt;
        const int version = query.value(0).toInt();
        if (version > kSchemaVersion) {
            m_error = QStringLiteral("the history database %1 has schema version %2; this program knows %3")
                          .arg(m_location.Describe())
                          .arg(version)
                          .arg(kSchemaVersion);
            return false;
        }
        return true;
    };

    {
        // Most calls: the schema is there already.
        QSqlQuery probe(QSqlDatabase::database(m_name, false));
        // Executed directly, not through Run: on a new database the table is missing and this
        // failure is expected, so it must not set m_error. A failure or an empty table leads on to
        // the creation below.
        if (probe.exec(QStringLiteral("SELECT version FROM schema_version"))) {
            if (const std::optional<bool> known = checkVersion(probe))
                return *known;
        }
    }

    const bool postgres = m_location.kind == HistoryLocation::Kind::Postgres;
    // One creator at a time: SQLite takes the write lock at once, PostgreSQL
    // a transaction-wide advisory lock (concurrent CREATE IF NOT EXISTS can
    // otherwise collide in its catalogue).
    if (!Run(postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    // Bypasses Run so that m_error keeps the failure that led here, even if the ROLLBACK fails
    // too. Returning false lets callers leave in one statement.
    const auto rollback = [this] {
        QSqlQuery(QSqlDatabase::database(m_name, false)).exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    if (postgres && !Run(QStringLiteral("SELECT pg_advisory_xact_lock(7350125)")))
        return rollback();
    for (const QString &statement : SchemaStatements(postgres)) {
        if (!Run(statement))
            return rollback();
    }
    // Read again under the lock: another process may have created the schema between the probe and
    // BEGIN. Its row is then found here, and no second one is inserted.
    std::optional<QSqlQuery> version = Run(QStringLiteral("SELECT version FROM schema_version"));
    if (!version)
        return rollback();
    const std::optional<bool> known = checkVersion(*version);
    if (known && !*known)
        return rollback();
    if (!known && !Run(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"), {kSchemaVersion}))
        return rollback();
    return Run(QStringLiteral("COMMIT")).has_value() || rollback();
}

bool HistoryConnection::IsLocked(const QSqlQuery &query) const
{
    if (m_location.kind != HistoryLocation::Kind::Sqlite)
        return false;
    // SQLITE_BUSY and SQLITE_LOCKED (with their extended codes).
    const int code = query.lastError().nativeErrorCode().toInt();
    // The low byte of an extended code is the basic code: 261 & 0xff = 5 and 262 & 0xff = 6, so
    // both count as locked.
    return (code & 0xff) == 5 || (code & 0xff) == 6;
}

std::optional<QSqlQuery> HistoryConnection::Run(const QString &sql, const QVariantList &values)
{
    // Each attempt builds a new query, and a failed prepare ends in the same error handling as a
    // failed exec. With m_limits.attempts at 3, a locked database is tried three times with two
    // pauses of 20 to 99 ms between; other errors return at once.
    for (int attempt = 1;; ++attempt) {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        bool ok = false;
        if (values.isEmpty()) {
            // Transaction control cannot be prepared on PostgreSQL.
            ok = query.exec(sql);
        } else if (query.prepare(sql)) {
            for (const QVariant &value : values)
                query.addBindValue(value);
            ok = query.exec();
        }
        if (ok)
            return query;
        if (!IsLocked(query) || attempt >= m_limits.attempts) {
            m_error = QStringLiteral("the history database %1: %2").arg(m_location.Describe(), Reason(query.lastError()));
            return std::nullopt;
        }
        // Apart, so that writers that met the same lock do not meet again.
        QThread::msleep(20 + QRandomGenerator::global()->bounded(80));
    }
}
