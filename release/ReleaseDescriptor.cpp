#include "release/ReleaseDescriptor.h"

#include "release/PackageFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <optional>

namespace {

constexpr qsizetype kMaxLineChars = 255;
// Enough bytes for 255 characters in UTF-8 plus CR LF.
constexpr qsizetype kKeepBytes = kMaxLineChars * 4 + 2;
// A descriptor is a few short lines; reading stops after this much.
constexpr qint64 kMaxDescriptorBytes = 1 << 20;

// Text of one descriptor line: UTF-8 when valid, else Latin-1 (older Windows
// editors); cut at a NUL like a C string and at 255 characters.
QString DecodeLine(QByteArray bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    if (text.size() > kMaxLineChars) {
        qsizetype cut = kMaxLineChars;
        if (text.at(cut - 1).isHighSurrogate())
            --cut; // keep surrogate pairs whole
        text.truncate(cut);
    }
    return text;
}

// Reads one line up to its LF (consumed and dropped, as is a CR before it).
// The rest of an overlong line is read and dropped. nullopt at end of file.
std::optional<QString> ReadLine(QFile &file, qint64 &budget)
{
    QByteArray kept;
    bool any = false;
    char chunk[4096];
    while (budget > 0) {
        const qint64 n = file.readLine(chunk, qMin<qint64>(sizeof chunk, budget + 1));
        if (n <= 0)
            break;
        budget -= n;
        any = true;
        if (kept.size() < kKeepBytes)
            kept.append(chunk, qMin<qint64>(n, kKeepBytes - kept.size()));
        if (chunk[n - 1] == '\n')
            break;
    }
    if (!any)
        return std::nullopt;
    const qsizetype lf = kept.indexOf('\n');
    if (lf >= 0)
        kept.truncate(lf);
    if (kept.endsWith('\r'))
        kept.chop(1);
    return DecodeLine(kept);
}

} // namespace

QStringList ReadDescriptorLines(const QString &baseFolder)
{
    const QString path = FindFileNoCase(baseFolder, QStringLiteral("version.txt"));
    // Only a regular file: opening a FIFO or device could block or never end.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    qint64 budget = kMaxDescriptorBytes;
    QStringList lines;
    while (lines.size() < 3) {
        const std::optional<QString> line = ReadLine(file, budget);
        if (!line)
            break;
        lines << *line;
    }
    return lines;
}
