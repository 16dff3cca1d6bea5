// The reader of a release's SHA256SUMS: the input is the file's content.
// Invariants: an accepted manifest lists at least one file, each with 64
// lower-case hex digits and a path that is a file of a release (relative,
// no "..", no backslash, no control character), each path once; formatting
// the entries and reading them again gives the same entries; a refusal
// always has a reason.

#include "fuzz/FuzzSupport.h"
#include "release/ReleaseManifest.h"

#include <QSet>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QuietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<ReleaseManifest> manifest = ReleaseManifest::Parse(content, &error);
    if (!manifest) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(!manifest->Entries().isEmpty());
    QSet<QString> seen;
    const QStringList known = ReleaseManifest::ReleaseFileNames();
    for (const ManifestEntry &entry : manifest->Entries()) {
        FUZZ_CHECK(entry.sha256.size() == 64);
        for (QChar c : entry.sha256)
            FUZZ_CHECK((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')));
        FUZZ_CHECK(!entry.path.startsWith(QLatin1Char('/')) && !entry.path.contains(QLatin1String("..")));
        FUZZ_CHECK(!entry.path.contains(QLatin1Char('\\')));
        bool listed = false;
        for (const QString &name : known)
            listed = listed || name.compare(entry.path, Qt::CaseInsensitive) == 0;
        FUZZ_CHECK(listed);
        FUZZ_CHECK(!seen.contains(entry.path.toLower()));
        seen.insert(entry.path.toLower());
        FUZZ_CHECK(manifest->Find(entry.path.toUpper()) != nullptr);
    }
    const std::optional<ReleaseManifest> again = ReleaseManifest::Parse(ReleaseManifest::Format(manifest->Entries()), nullptr);
    FUZZ_CHECK(again && again->Entries().size() == manifest->Entries().size());
    for (qsizetype i = 0; i < again->Entries().size(); ++i) {
        FUZZ_CHECK(again->Entries().at(i).path == manifest->Entries().at(i).path);
        FUZZ_CHECK(again->Entries().at(i).sha256 == manifest->Entries().at(i).sha256);
    }
    return 0;
}
