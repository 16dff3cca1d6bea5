/*
 * Reads a detached minisign signature and checks a message against it with a public key. Parse
 * fills the fields only from a file of exactly four lines, and Verify then works on those fields
 * without changing them. Two signatures must hold under the same key: the first covers the message
 * or its hash, the second covers the first signature together with the trusted comment.
 */
#include "release/MinisignSignature.h"

#include <QList>

#include <sodium.h>

std::optional<MinisignSignature> MinisignSignature::Parse(const QByteArray &content, QString *error)
{
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QList<QByteArray> lines;
    if (!MinisignText::SplitLines(content, kMaxFileBytes, lines))
        return fail(QStringLiteral("it is not a minisign signature file"));
    if (lines.size() != 4 || !lines.at(0).startsWith(MinisignText::kUntrusted)
        || !lines.at(2).startsWith(MinisignText::kTrusted))
        return fail(QStringLiteral("it is not a minisign signature file (four lines with their comments)"));
    // Two algorithm letters, 8 id bytes and 64 signature bytes make 74, written as 100 base64
    // characters with one "=" of padding.
    const std::optional<QByteArray> signature = MinisignText::DecodeBase64(lines.at(1), 2 + 8 + 64);
    if (!signature)
        return fail(QStringLiteral("its signature line is not the base64 of a minisign signature"));
    const std::optional<QByteArray> global =
        MinisignText::DecodeBase64(lines.at(3), crypto_sign_BYTES);
    if (!global)
        return fail(QStringLiteral("its trusted comment's signature is not the base64 of a signature"));
    MinisignSignature result;
    if (signature->startsWith("ED"))
        result.m_prehashed = true;
    else if (signature->startsWith("Ed"))
        result.m_prehashed = false;
    else
        return fail(QStringLiteral("it uses an algorithm other than Ed25519"));
    result.m_keyId = signature->mid(2, 8);
    result.m_signature = signature->mid(10, crypto_sign_BYTES);
    // Kept as bytes because the global signature is computed over bytes; a round trip through
    // QString could alter malformed UTF-8 and make Verify fail. sizeof counts the closing NUL,
    // hence the minus one.
    result.m_trustedComment = lines.at(2).mid(qsizetype(sizeof MinisignText::kTrusted) - 1);
    result.m_globalSignature = *global;
    return result;
}

bool MinisignSignature::Verify(const QByteArray &message, const MinisignKey &key, QString *error) const
{
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!MinisignText::EnsureSodium())
        return fail(QStringLiteral("the signature library could not start"));
    // Tested before any cryptography so that a wrong key is reported with both ids instead of as a
    // mismatched file.
    if (key.KeyId() != m_keyId)
        return fail(QStringLiteral("it is signed by key %1, not by key %2").arg(KeyIdText(), key.KeyIdText()));
    // PublicKey() returns a copy that shares its buffer with key, so the pointer outlives the
    // temporary for as long as key is left unchanged.
    const auto *publicKey = reinterpret_cast<const unsigned char *>(key.PublicKey().constData());
    QByteArray signedBytes = message;
    // In this mode the signature covers the 64-byte unkeyed hash, so the hash takes the place of
    // the message; otherwise the message itself is passed on.
    if (m_prehashed) {
        signedBytes = QByteArray(crypto_generichash_BYTES_MAX, '\0');
        crypto_generichash(reinterpret_cast<unsigned char *>(signedBytes.data()), size_t(signedBytes.size()),
                           reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()),
                           nullptr, 0);
    }
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(m_signature.constData()),
                                    reinterpret_cast<const unsigned char *>(signedBytes.constData()),
                                    size_t(signedBytes.size()), publicKey)
        != 0)
        return fail(QStringLiteral("its signature does not match the signed file"));
    // The first part is the bare 64 bytes, without algorithm letters or key id. Including it binds
    // the comment to this signature: a comment moved here from another file signed by the same key
    // does not verify.
    const QByteArray global = m_signature + m_trustedComment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(m_globalSignature.constData()),
                                    reinterpret_cast<const unsigned char *>(global.constData()),
                                    size_t(global.size()), publicKey)
        != 0)
        return fail(QStringLiteral("its trusted comment does not match its signature"));
    return true;
}
