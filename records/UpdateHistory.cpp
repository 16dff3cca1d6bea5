#include "records/UpdateHistory.h"

#include "instrument/InstrumentIdentity.h"

#include <QSqlRecord>
#include <QThread>

namespace {

constexpr qsizetype kMaxText = 4096;
constexpr qsizetype kMaxDigests = 64 * 1024;

// Empty texts are stored as NULL.
QVariant Text(const QString &text, qsizetype most = kMaxText)
{
    if (text.isEmpty())
        return QVariant(QMetaType::fromType<QString>());
    return text.left(most);
}

QVariant Identity(const QString &field)
{
    return Text(UpdateHistory::StoredIdentity(field));
}

QVariant Time(const QDateTime &at)
{
    if (!at.isValid())
        return QVariant(QMetaType::fromType<QString>());
    return at.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime ReadTime(const QVariant &value)
{
    if (value.isNull())
        return {};
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

const char *const kColumns =
    "id, started_at, ended_at, face, road, target, maker, model, serial, firmware_before, release_version,"
    " release_folder, image, file_digests, manifest_digest, signer, outcome, firmware_after, transcript, error";

HistoryRow ReadRow(const QSqlQuery &query)
{
    int i = 0;
    const auto next = [&] { return query.value(i++); };
    HistoryRow row;
    row.id = next().toLongLong();
    row.start.startedAt = ReadTime(next());
    row.end.endedAt = ReadTime(next());
    QString *const texts[] = {&row.start.face, &row.start.road, &row.start.target, &row.start.maker,
                              &row.start.model, &row.start.serial, &row.start.firmwareBefore,
                              &row.start.releaseVersion, &row.start.releaseFolder, &row.start.image,
                              &row.start.fileDigests, &row.start.manifestDigest, &row.start.signer,
                              &row.end.outcome, &row.end.firmwareAfter, &row.start.transcript, &row.end.error};
    for (QString *text : texts)
        *text = next().toString();
    return row;
}

} // namespace

UpdateHistory::UpdateHistory(HistoryLocation location)
    : UpdateHistory(std::move(location), Options())
{
}

UpdateHistory::UpdateHistory(HistoryLocation location, Options options)
    : m_location(std::move(location))
    , m_options(std::move(options))
{
}

QString UpdateHistory::StoredIdentity(const QString &field)
{
    return InstrumentIdentity::Printable(field.left(InstrumentIdentity::kMaxFieldChars));
}

QString UpdateHistory::LastError() const
{
    std::lock_guard lock(m_errorLock);
    return m_errors.value(QThread::currentThreadId());
}

void UpdateHistory::SetError(const QString &error)
{
    std::lock_guard lock(m_errorLock);
    if (error.isEmpty())
        m_errors.remove(QThread::currentThreadId());
    else
        m_errors.insert(QThread::currentThreadId(), error);
}

std::optional<qint64> UpdateHistory::Insert(const HistoryLocation &where, const HistoryStart &s, QString &error)
{
    HistoryConnection connection(where, m_options.limits);
    if (!connection.Open()) {
        error = connection.Error();
        return std::nullopt;
    }
    std::optional<QSqlQuery> query = connection.Run(
        QStringLiteral("INSERT INTO updates (started_at, face, road, target, maker, model, serial, firmware_before,"
                       " release_version, release_folder, image, file_digests, manifest_digest, signer, outcome,"
                       " transcript) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'unfinished', ?) RETURNING id"),
        {Time(s.startedAt.isValid() ? s.startedAt : QDateTime::currentDateTimeUtc()), Text(s.face), Text(s.road),
         Text(s.target), Identity(s.maker), Identity(s.model), Identity(s.serial), Identity(s.firmwareBefore),
         Text(s.releaseVersion), Text(s.releaseFolder), Text(s.image), Text(s.fileDigests, kMaxDigests),
         Text(s.manifestDigest), Text(s.signer), Text(s.transcript)});
    if (!query) {
        error = connection.Error();
        return std::nullopt;
    }
    if (!query->next()) {
        error = QStringLiteral("the history database %1 returned no row number").arg(where.Describe());
        return std::nullopt;
    }
    return query->value(0).toLongLong();
}

std::optional<HistoryKey> UpdateHistory::Begin(const HistoryStart &start)
{
    QString error;
    if (const std::optional<qint64> id = Insert(m_location, start, error)) {
        SetError(QString());
        return HistoryKey{*id, false};
    }
    if (m_location.kind != HistoryLocation::Kind::Postgres) {
        SetError(error);
        return std::nullopt;
    }
    QString localError;
    if (const std::optional<qint64> id = Insert(m_options.local, start, localError)) {
        SetError(QStringLiteral("%1; the update is recorded in %2 instead").arg(error, m_options.local.Describe()));
        return HistoryKey{*id, true};
    }
    SetError(QStringLiteral("%1; %2").arg(error, localError));
    return std::nullopt;
}

bool UpdateHistory::Update(const HistoryLocation &where, qint64 id, const HistoryEnd &e, QString &error)
{
    HistoryConnection connection(where, m_options.limits);
    if (!connection.Open()) {
        error = connection.Error();
        return false;
    }
    const QString outcome = e.outcome.isEmpty() ? QStringLiteral("ended") : e.outcome;
    std::optional<QSqlQuery> query = connection.Run(
        QStringLiteral("UPDATE updates SET ended_at = ?, outcome = ?, firmware_after = ?, error = ? WHERE id = ?"),
        {Time(e.endedAt.isValid() ? e.endedAt : QDateTime::currentDateTimeUtc()), Text(outcome),
         Identity(e.firmwareAfter), Text(InstrumentIdentity::Printable(e.error.left(kMaxText))), id});
    if (!query) {
        error = connection.Error();
        return false;
    }
    if (query->numRowsAffected() != 1) {
        error = QStringLiteral("the history database %1 holds no update %2").arg(where.Describe()).arg(id);
        return false;
    }
    return true;
}

bool UpdateHistory::Finish(const HistoryKey &key, const HistoryEnd &end)
{
    QString error;
    const bool ok = Update(key.local ? m_options.local : m_location, key.id, end, error);
    SetError(ok ? QString() : error);
    return ok;
}

std::optional<QList<HistoryRow>> UpdateHistory::Query(const HistoryFilter &filter)
{
    HistoryConnection connection(m_location, m_options.limits);
    if (!connection.Open()) {
        SetError(connection.Error());
        return std::nullopt;
    }
    // Fixed fragments only; every value is bound.
    QString sql = QStringLiteral("SELECT ") + QLatin1String(kColumns) + QStringLiteral(" FROM updates");
    QStringList conditions;
    QVariantList values;
    if (!filter.serial.isEmpty()) {
        conditions << QStringLiteral("serial = ?");
        values << StoredIdentity(filter.serial);
    }
    if (!filter.model.isEmpty()) {
        conditions << QStringLiteral("model = ?");
        values << StoredIdentity(filter.model);
    }
    if (filter.since.isValid()) {
        conditions << QStringLiteral("started_at >= ?");
        values << Time(filter.since);
    }
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY started_at DESC, id DESC");
    if (filter.limit > 0) {
        sql += QStringLiteral(" LIMIT ?");
        values << filter.limit;
    }
    std::optional<QSqlQuery> query = connection.Run(sql, values);
    if (!query) {
        SetError(connection.Error());
        return std::nullopt;
    }
    QList<HistoryRow> rows;
    while (query->next())
        rows << ReadRow(*query);
    SetError(QString());
    return rows;
}
