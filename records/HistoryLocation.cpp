#include "records/HistoryLocation.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {

HistoryLocation Invalid(const QString &error)
{
    HistoryLocation location;
    location.error = error;
    return location;
}

HistoryLocation ParsePostgres(const QString &text)
{
    // Parsed by hand: a socket folder in the host part is no host name to QUrl.
    static const QRegularExpression form(QStringLiteral(
        "^postgres(?:ql)?://(?:([^:@/?]*)(?::([^@/?]*))?@)?([^:/?]*)(?::([0-9]{1,5}))?/([^/?]+)(?:\\?(.*))?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return Invalid(QStringLiteral("the history database URL is not of the form "
                                      "postgresql://user@host[:port]/database"));
    const auto decode = [](const QString &part) { return QUrl::fromPercentEncoding(part.toUtf8()); };
    HistoryLocation location;
    location.kind = HistoryLocation::Kind::Postgres;
    location.user = decode(match.captured(1));
    location.password = decode(match.captured(2));
    location.host = decode(match.captured(3));
    location.database = decode(match.captured(5));
    QString port = match.captured(4);
    const QUrlQuery query(match.captured(6));
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host"))
            location.host = value;
        else if (key == QLatin1String("port"))
            port = value;
        else if (key == QLatin1String("user"))
            location.user = value;
        else
            return Invalid(QStringLiteral("the history database URL has an unknown parameter '%1'").arg(key));
    }
    if (!port.isEmpty()) {
        bool ok = false;
        location.port = port.toInt(&ok);
        if (!ok || location.port < 1 || location.port > 65535)
            return Invalid(QStringLiteral("the history database URL has no valid port"));
    }
    return location;
}

} // namespace

QString HistoryLocation::Describe() const
{
    switch (kind) {
    case Kind::Sqlite:
        return path;
    case Kind::Postgres: {
        QString text = QStringLiteral("postgresql://");
        if (!user.isEmpty())
            text += user + QLatin1Char('@');
        text += host.startsWith(QLatin1Char('/')) ? QString() : host;
        if (port > 0)
            text += QLatin1Char(':') + QString::number(port);
        text += QLatin1Char('/') + database;
        if (host.startsWith(QLatin1Char('/')))
            text += QStringLiteral("?host=") + host;
        return text;
    }
    case Kind::Invalid:
        break;
    }
    return QStringLiteral("(no database)");
}

QString HistoryLocation::DefaultPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG says a relative value is to be ignored.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tavrin-update/history.sqlite");
}

HistoryLocation HistoryLocation::Default()
{
    HistoryLocation location;
    location.kind = Kind::Sqlite;
    location.path = DefaultPath();
    return location;
}

HistoryLocation HistoryLocation::FromText(const QString &text)
{
    if (text.isEmpty())
        return Default();
    if (text.startsWith(QLatin1String("postgres")))
        return ParsePostgres(text);
    QString path = text;
    if (path.startsWith(QLatin1String("sqlite://")))
        path = QUrl::fromPercentEncoding(path.mid(9).toUtf8());
    if (!QDir::isAbsolutePath(path))
        return Invalid(QStringLiteral("the history database '%1' is neither an absolute path nor a "
                                      "postgresql:// URL").arg(text));
    HistoryLocation location;
    location.kind = Kind::Sqlite;
    location.path = QDir::cleanPath(path);
    return location;
}

HistoryLocation HistoryLocation::Choose(const QString &option)
{
    return FromText(option.isEmpty() ? qEnvironmentVariable("TAVRIN_HISTORY_DB") : option);
}
