#pragma once
#include "release/ReleaseDigests.h"

#include <QString>
#include <QStringList>

#include <functional>

// What a release must carry before an update may start.
struct ReleasePolicy
{
    bool requireSignature = false; // a valid signature by a trusted key
    QStringList keyFolders;        // where the trusted keys lie

    // TAVRIN_REQUIRE_SIGNATURE=1 and the trusted key folders of TrustedKeys.
    static ReleasePolicy FromEnvironment();
};

// The check of a release before the first command to an instrument: every
// package file present (the common files, every application image there is)
// and version.txt is read once and hashed; when the release has SHA256SUMS,
// each must be listed and match, each listed file must be there, and a
// SHA256SUMS.minisig must verify with a trusted key. Nothing outside the
// release folder is read but the trusted keys.
struct ReleaseCheck
{
    bool ok = true;       // the update may go on
    bool stopped = false; // the stop request ended the reading
    QString file;         // the file at fault, when one is
    QString message;      // the error box's text when !ok
    ReleaseDigests digests;

    // "The release is damaged: <reason>.\nCan't start update" and its kin.
    static QString DamagedMessage(const QString &reason);
    static QString UnsignedMessage();
};

// stop: polled between blocks; when it returns true the check ends with stopped.
ReleaseCheck VerifyRelease(const QString &releaseFolder, const ReleasePolicy &policy,
                           const std::function<bool()> &stop = {});

// SHA-256 of a regular file in lower-case hex, read once in large blocks; ""
// when it cannot be read or stop asked to end.
QString HashReleaseFile(const QString &path, const std::function<bool()> &stop = {});
