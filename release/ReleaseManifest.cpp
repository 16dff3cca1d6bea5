/*
 * Turns the bytes of SHA256SUMS into a list of paths and digests, or into a reason for refusing
 * them, and writes such a list back as text. Parse decodes the content, splits it at LF and checks
 * line by line, with PathProblem judging each path against the names ReleaseFileNames builds. The
 * first fault ends parsing, so a caller gets a complete manifest or none. Find then looks entries
 * up with letter case ignored.
 */
#include "release/ReleaseManifest.h"

#include "release/PackageFiles.h"
#include "release/UpdatePackage.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

namespace {

constexpr int kDigestChars = 64;

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Why path is not a plain relative path to a file of a release; "" when it is.
QString PathProblem(const QString &path)
{
    // Tested first because the later reasons quote the path, and a tab or escape character must
    // not get into a message.
    for (QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("a path with control characters");
    }
    const QString shown = QStringLiteral("'%1'").arg(path);
    if (path.startsWith(QLatin1Char('/')))
        return shown + QStringLiteral(", an absolute path");
    if (path.contains(QLatin1Char('\\')))
        return shown + QStringLiteral(", a path with backslashes (use forward slashes)");
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral("..")))
        return shown + QStringLiteral(", a path that leaves the release folder");
    // split keeps empty parts, so "Update//version.txt" and a path ending in a slash are caught
    // here.
    if (parts.contains(QString()) || parts.contains(QStringLiteral(".")))
        return shown + QStringLiteral(", which is not a plain relative path");
    // The whole path must match: "VERSION.TXT" passes, "sub/version.txt" does not.
    bool known = false;
    for (const QString &name : ReleaseManifest::ReleaseFileNames())
        known = known || name.compare(path, Qt::CaseInsensitive) == 0;
    if (!known)
        return shown + QStringLiteral(", which is not a file of the release");
    return QString();
}

} // namespace

QStringList ReleaseManifest::ReleaseFileNames()
{
    QStringList names{QStringLiteral("version.txt")};
    QStringList images;
    for (const AppImageRange &range : AppImageRanges())
        images << range.image;
    // FileNames takes a single image, so the first one stands in and its place in the list is then
    // filled with every image. With images A and B, the entry A becomes Update/A, Update/B.
    // AppImageRanges must not be empty, as first() needs an element.
    for (const QString &name : UpdatePackage::FileNames(images.first())) {
        const QStringList each = name == images.first() ? images : QStringList{name};
        for (const QString &file : each)
            names << QStringLiteral("Update/") + file;
    }
    return names;
}

std::optional<ReleaseManifest> ReleaseManifest::Parse(const QByteArray &content, QString *error)
{
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (content.size() > kMaxBytes)
        return fail(QStringLiteral("it is larger than %1 KiB").arg(kMaxBytes / 1024));
    if (content.contains('\0'))
        return fail(QStringLiteral("it is not a text file"));
    // Stateless makes a sequence cut off at the end of the content an error instead of input kept
    // for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(content);
    if (utf8.hasError())
        return fail(QStringLiteral("it is not UTF-8 text"));

    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast(); // the LF that ends the last line
    ReleaseManifest manifest;
    QSet<QString> seen;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const QString at = QStringLiteral("line %1").arg(i + 1);
        if (line.endsWith(QLatin1Char('\r')))
            return fail(at + QStringLiteral(" ends in CR LF (write LF line ends, as sha256sum does)"));
        if (line.isEmpty())
            return fail(at + QStringLiteral(" is empty"));
        if (line.startsWith(QLatin1Char('#')))
            return fail(at + QStringLiteral(" is a comment (SHA256SUMS holds digests only)"));
        // Digits fill positions 0 to 63, a space is at 64, a space or '*' at 65, and the path
        // starts at 66. The length test comes first to keep at() in range and demands at least one
        // path character.
        bool wellFormed = line.size() > kDigestChars + 2 && line.at(kDigestChars) == QLatin1Char(' ')
            && (line.at(kDigestChars + 1) == QLatin1Char(' ') || line.at(kDigestChars + 1) == QLatin1Char('*'));
        // The 0x80 test must precede the cast: cut to a char, U+0130 would become 0x30 and count
        // as the digit '0'.
        for (int c = 0; wellFormed && c < kDigestChars; ++c)
            wellFormed = line.at(c).unicode() < 0x80 && IsHexDigit(char(line.at(c).unicode()));
        if (!wellFormed)
            return fail(at + QStringLiteral(" is not \"<SHA-256 in hex>  <path>\""));
        const QString path = line.mid(kDigestChars + 2);
        const QString problem = PathProblem(path);
        if (!problem.isEmpty())
            return fail(at + QStringLiteral(" names ") + problem);
        // Folded because Find ignores case: two spellings of one path would leave the second entry
        // out of its reach.
        const QString key = path.toLower();
        if (seen.contains(key))
            return fail(at + QStringLiteral(" lists '%1' a second time").arg(path));
        seen.insert(key);
        // The digest is lowered so that it can be compared directly with computed lower-case hex;
        // the path keeps its spelling.
        manifest.m_entries.append({path, line.left(kDigestChars).toLower()});
    }
    if (manifest.m_entries.isEmpty())
        return fail(QStringLiteral("it lists no file"));
    return manifest;
}

// The pointer leads into m_entries, so it is good only while this manifest lives unchanged.
const ManifestEntry *ReleaseManifest::Find(const QString &path) const
{
    for (const ManifestEntry &entry : m_entries) {
        if (entry.path.compare(path, Qt::CaseInsensitive) == 0)
            return &entry;
    }
    return nullptr;
}

QString ReleaseManifest::RelativePath(const QString &folder, const QString &path)
{
    return QDir(QFileInfo(folder).absoluteFilePath()).relativeFilePath(QFileInfo(path).absoluteFilePath());
}

QByteArray ReleaseManifest::Format(const QList<ManifestEntry> &entries)
{
    QByteArray text;
    for (const ManifestEntry &entry : entries)
        text += entry.sha256.toLatin1() + "  " + entry.path.toUtf8() + '\n';
    return text;
}
