#pragma once
#include "release/MinisignKey.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A minisign signature file (".minisig"): an untrusted comment, the
// signature line (algorithm, key id, Ed25519 signature), the trusted comment
// and the global signature over the signature and the trusted comment. Both
// algorithms are read: "ED" signs the BLAKE2b-512 of the file (minisign's
// default), "Ed" the file itself (minisign -l). Verified with libsodium.
class MinisignSignature
{
public:
    static constexpr qsizetype kMaxFileBytes = 16 * 1024;

    // nullopt with *error (one line) when content is no such signature.
    static std::optional<MinisignSignature> Parse(const QByteArray &content, QString *error);

    QByteArray KeyId() const { return m_keyId; }
    QString KeyIdText() const { return MinisignKey::KeyIdText(m_keyId); }
    bool Prehashed() const { return m_prehashed; }
    // The trusted comment as signed (UTF-8 read; control characters kept).
    QString TrustedComment() const { return QString::fromUtf8(m_trustedComment); }

    // True when message and the trusted comment are signed by key; false
    // with *error otherwise (a key of another id, a wrong signature).
    bool Verify(const QByteArray &message, const MinisignKey &key, QString *error) const;

private:
    bool m_prehashed = true;
    QByteArray m_keyId;          // 8 bytes
    QByteArray m_signature;      // 64 bytes
    QByteArray m_trustedComment; // without its prefix
    QByteArray m_globalSignature; // 64 bytes
};
