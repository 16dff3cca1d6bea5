#pragma once
#include <QDateTime>
#include <QList>
#include <QString>

// The rows of the update history. Text fields hold what the update knew; the
// store bounds them and escapes the instrument's own words before writing.

// What is known when an update reaches the instrument.
struct HistoryStart
{
    QDateTime startedAt = QDateTime::currentDateTimeUtc();
    QString face;           // "dialog" or "cli"
    QString road;           // "serial" or "lan"
    QString target;         // device path or address[:port]
    QString maker;          // the identity as the instrument gave it (untrusted)
    QString model;
    QString serial;
    QString firmwareBefore;
    QString releaseVersion;
    QString releaseFolder;
    QString image;
    QString fileDigests;    // one "name sha256" line per file offered
    QString manifestDigest;
    QString signer;
    QString transcript;     // the transcript's path
};

// How it ended.
struct HistoryEnd
{
    QDateTime endedAt = QDateTime::currentDateTimeUtc();
    QString outcome;        // e.g. "updated", "failed", "verified", "version_mismatch"; never empty
    QString firmwareAfter;  // when verified or read back (untrusted)
    QString error;          // the error shown, if any (may quote the instrument)
};

// One row as stored: the start, the end (outcome "unfinished" while open).
struct HistoryRow
{
    qint64 id = 0;
    HistoryStart start;
    HistoryEnd end; // endedAt invalid while unfinished
};

// Which rows a query returns, newest first. Empty fields do not filter.
struct HistoryFilter
{
    QString serial;   // exact, as stored
    QString model;    // exact, as stored
    QDateTime since;  // started at or after; invalid: no bound
    int limit = 0;    // 0: every row
};

// Which row Begin wrote and in which store: the configured one, or the local
// SQLite store that keeps rows while a shared database cannot be reached.
struct HistoryKey
{
    qint64 id = 0;
    bool local = false;
};
