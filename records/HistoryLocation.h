#pragma once
#include <QString>

// Where the update history lives: an SQLite file (the default, in the XDG
// state folder) or a shared PostgreSQL database named by a URL
//   postgresql://user[:password]@host[:port]/db[?host=/socket/dir&port=N]
// where host may also be a percent-encoded Unix-socket folder (%2Frun%2Fpg).
// An absolute path or sqlite:///path names another SQLite file.
struct HistoryLocation
{
    enum class Kind { Invalid, Sqlite, Postgres };

    Kind kind = Kind::Invalid;
    QString path;      // Sqlite: the database file
    QString host;      // Postgres: name, address or socket folder; "" for libpq's default
    int port = -1;     // Postgres: -1 for the default
    QString user;
    QString password;  // never shown
    QString database;
    QString error;     // Invalid: why the text names no database

    bool IsValid() const { return kind != Kind::Invalid; }
    // For messages: the file, or the URL without its password.
    QString Describe() const;

    // $XDG_STATE_HOME/tavrin-update/history.sqlite (~/.local/state when unset or relative).
    static QString DefaultPath();
    static HistoryLocation Default();
    // Parses a URL or path as above; "" gives the default.
    static HistoryLocation FromText(const QString &text);
    // The option's value when given, else TAVRIN_HISTORY_DB, else the default.
    static HistoryLocation Choose(const QString &option = QString());
};
