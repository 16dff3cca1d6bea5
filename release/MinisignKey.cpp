/*
 * Turns the text of a minisign public key file into a key id and raw key bytes, or into a one-line
 * reason for refusing it. Parse splits the content into lines, decodes the second and slices the
 * result at fixed offsets, which is sound only because the decoder accepts nothing but the exact
 * length. The text helpers also serve the signature parser, and the only state kept between calls
 * is whether libsodium started.
 */
#include "release/MinisignKey.h"

#include <QList>

#include <sodium.h>

namespace MinisignText {

bool SplitLines(const QByteArray &content, qsizetype maxBytes, QList<QByteArray> &lines)
{
    if (content.size() > maxBytes || content.contains('\0'))
        return false;
    lines = content.split('\n');
    // A final LF leaves one empty entry, dropped here; a further blank line stays and fails the
    // callers' line counts.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return true;
}

std::optional<QByteArray> DecodeBase64(const QByteArray &text, qsizetype size)
{
    if (!EnsureSodium())
        return std::nullopt;
    QByteArray bytes(size, '\0');
    size_t length = 0;
    const char *end = nullptr;
    // Because end is passed, libsodium stops at a foreign character without reporting failure, so
    // end has to be compared with the end of text. The length test catches input that decodes to
    // too few bytes.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(bytes.data()), size_t(bytes.size()), text.constData(),
                          size_t(text.size()), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || length != size_t(size) || end != text.constData() + text.size())
        return std::nullopt;
    return bytes;
}

bool EnsureSodium()
{
    static const bool ready = sodium_init() >= 0; // thread-safe, once
    return ready;
}

} // namespace MinisignText

std::optional<MinisignKey> MinisignKey::Parse(const QByteArray &content, QString *error)
{
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QList<QByteArray> lines;
    if (!MinisignText::SplitLines(content, kMaxFileBytes, lines))
        return fail(QStringLiteral("it is not a minisign public key file"));
    if (lines.size() != 2 || !lines.at(0).startsWith(MinisignText::kUntrusted))
        return fail(QStringLiteral("it is not a minisign public key file (a comment line and a key line)"));
    const std::optional<QByteArray> bytes = MinisignText::DecodeBase64(lines.at(1), 2 + 8 + 32);
    if (!bytes)
        return fail(QStringLiteral("its key line is not the base64 of a minisign key"));
    if (!bytes->startsWith("Ed"))
        return fail(QStringLiteral("it holds a key of another algorithm than Ed25519"));
    MinisignKey key;
    key.m_keyId = bytes->mid(2, 8);
    key.m_publicKey = bytes->mid(10, 32);
    key.m_comment = QString::fromUtf8(lines.at(0).mid(qsizetype(sizeof MinisignText::kUntrusted) - 1));
    return key;
}

QString MinisignKey::KeyIdText(const QByteArray &keyId)
{
    // The bytes 01 02 and six zeros become 0000000000000201 and print as 201.
    QByteArray reversed;
    for (qsizetype i = keyId.size(); i > 0; --i)
        reversed += keyId.at(i - 1);
    // minisign prints the number without leading zeros.
    QString text = QString::fromLatin1(reversed.toHex().toUpper());
    while (text.size() > 1 && text.startsWith(QLatin1Char('0')))
        text.remove(0, 1);
    return text;
}
