#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One line of a release's SHA256SUMS: a path relative to the release folder
// (forward slashes, as written) and its SHA-256 in lower-case hex.
struct ManifestEntry
{
    QString path;
    QString sha256;
};

// The manifest of a release, "SHA256SUMS" beside version.txt, in the format
// sha256sum writes: "<64 hex digits>  <path>" (or " *<path>"), one a line,
// LF line ends. Parsing is strict: the file is signed, so anything a reader
// could take two ways (CR LF, comments, duplicates, odd paths, names that are
// no file of a release) is refused with a reason, and no path it holds is
// ever opened as written: the verifier looks its own files up in it.
class ReleaseManifest
{
public:
    static constexpr qsizetype kMaxBytes = 64 * 1024; // a release lists under ten files

    static QString FileName() { return QStringLiteral("SHA256SUMS"); }
    static QString SignatureFileName() { return QStringLiteral("SHA256SUMS.minisig"); }

    // Every file a release may hold, relative to the release folder, in check
    // order: version.txt, then the Update folder's files with every
    // application image.
    static QStringList ReleaseFileNames();

    // nullopt with *error (a one-line reason, e.g. "line 3 names /etc/passwd,
    // an absolute path") when content is no valid manifest.
    static std::optional<ReleaseManifest> Parse(const QByteArray &content, QString *error);

    // The entry for a release-relative path, letter case ignored; nullptr when unlisted.
    const ManifestEntry *Find(const QString &path) const;
    const QList<ManifestEntry> &Entries() const { return m_entries; }

    // path (found below folder) relative to folder, as on disk, with forward slashes.
    static QString RelativePath(const QString &folder, const QString &path);

    // The text sha256sum would write for entries (seal).
    static QByteArray Format(const QList<ManifestEntry> &entries);

private:
    QList<ManifestEntry> m_entries;
};
