#pragma once
#include <QHash>
#include <QString>

// What the release check learned about a release, kept with the run: each
// package file's SHA-256 (read once, at Start), the manifest's state and
// digest, and who signed it. The transcript and the update history use these
// instead of reading the files again.
struct ReleaseDigests
{
    enum class Manifest { Absent, Ok, Damaged };
    enum class Signature { Absent, Valid, Invalid, Untrusted };

    QHash<QString, QString> sha256; // release-relative path in lower case ("update/gui.znc") -> hex
    Manifest manifest = Manifest::Absent;
    QString manifestSha256;         // of SHA256SUMS, when there is one
    Signature signature = Signature::Absent;
    QString keyId;                  // the signer's key id (minisign's form), when signed
    QString trustedComment;         // the signature's trusted comment, when valid
    QString keyFile;                // the trusted key file that verified it
    QString problem;                // why the release was refused, "" when it was not
    bool computed = false;          // false until a check has run

    // The digest of a file below the Update folder ("gui.znc", "fpga/frac_n.hex"),
    // or of "../version.txt"; "" when not read.
    QString PackageDigest(const QString &updateName) const
    {
        const QString key = updateName.startsWith(QLatin1String("../")) ? updateName.mid(3)
                                                                       : QStringLiteral("update/") + updateName;
        return sha256.value(key.toLower());
    }

    static QString ManifestText(Manifest state)
    {
        switch (state) {
        case Manifest::Absent: return QStringLiteral("absent");
        case Manifest::Ok: return QStringLiteral("ok");
        case Manifest::Damaged: return QStringLiteral("damaged");
        }
        return QString();
    }
    static QString SignatureText(Signature state)
    {
        switch (state) {
        case Signature::Absent: return QStringLiteral("absent");
        case Signature::Valid: return QStringLiteral("valid");
        case Signature::Invalid: return QStringLiteral("invalid");
        case Signature::Untrusted: return QStringLiteral("untrusted");
        }
        return QString();
    }
};
