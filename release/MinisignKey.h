#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

// A minisign public key (".pub"): an "untrusted comment: " line, then the
// base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key.
class MinisignKey
{
public:
    static constexpr qsizetype kMaxFileBytes = 4096;

    // nullopt with *error (one line) when content is no such key.
    static std::optional<MinisignKey> Parse(const QByteArray &content, QString *error);

    QByteArray KeyId() const { return m_keyId; }         // 8 bytes
    QByteArray PublicKey() const { return m_publicKey; } // 32 bytes
    QString Comment() const { return m_comment; }        // the untrusted comment
    QString KeyIdText() const { return KeyIdText(m_keyId); }

    // A key id as minisign prints it: the bytes read as a little-endian
    // number, in upper-case hex without leading zeros.
    static QString KeyIdText(const QByteArray &keyId);

private:
    QByteArray m_keyId;
    QByteArray m_publicKey;
    QString m_comment;
};

namespace MinisignText {
constexpr char kUntrusted[] = "untrusted comment: ";
constexpr char kTrusted[] = "trusted comment: ";
// The lines of a minisign file, each without its LF or CR LF; false when the
// file is larger than maxBytes or holds a NUL.
bool SplitLines(const QByteArray &content, qsizetype maxBytes, QList<QByteArray> &lines);
// Strict base64 (padding included) of exactly size bytes.
std::optional<QByteArray> DecodeBase64(const QByteArray &text, qsizetype size);
// libsodium is set up once per process before its first use.
bool EnsureSodium();
} // namespace MinisignText
