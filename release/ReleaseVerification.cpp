/*
 * Decides whether the release in a folder may be installed. Verifier hashes the release files it
 * finds, reads the manifest, checks the signature over the manifest's raw bytes and then compares
 * digests with entries. Results gather in one ReleaseCheck; once the manifest is read, each
 * further step runs only while ok holds, so the first refusal is the one reported. HashReleaseFile
 * does the hashing through OpenSSL and polls the stop function between blocks.
 */
#include "release/ReleaseVerification.h"

#include "release/MinisignSignature.h"
#include "release/PackageFiles.h"
#include "release/ReleaseManifest.h"
#include "release/TrustedKeys.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <memory>

namespace {

// Also the most that is read between two polls of stop.
constexpr qint64 kBlockBytes = 1 << 20;

// canonical is the key for digests and manifest lookups, shown goes into messages, and path is
// what gets opened.
struct FoundFile
{
    QString canonical; // as in ReleaseManifest::ReleaseFileNames()
    QString shown;     // on-disk spelling, relative to the Update folder (or the release)
    QString path;
};

// The on-disk spelling of a release-relative path; files of the Update folder
// are shown relative to it, as the instrument names them.
QString ShownName(const QString &base, const QString &path)
{
    // Only the leading folder is cut: "UPDATE/fpga/x.hex" gives "fpga/x.hex", while "version.txt"
    // has no slash and stays whole.
    QString relative = ReleaseManifest::RelativePath(base, path);
    const qsizetype slash = relative.indexOf(QLatin1Char('/'));
    return slash >= 0 && relative.left(slash).compare(QLatin1String("Update"), Qt::CaseInsensitive) == 0
        ? relative.mid(slash + 1)
        : relative;
}

// For a listed file that is missing, where there is no on-disk spelling to show; 7 is the length
// of "Update/".
QString ShownCanonical(const QString &canonical)
{
    return canonical.startsWith(QLatin1String("Update/")) ? canonical.mid(7) : canonical;
}

// A small file of the release, read whole but never beyond limit (+1 to see
// that it is larger); nullopt when it is not a readable regular file.
std::optional<QByteArray> ReadSmallFile(const QString &path, qsizetype limit)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // With a limit of 65536 a larger file yields 65537 bytes, which is how the size test in
    // ReleaseManifest::Parse notices it.
    return file.read(limit + 1);
}

// Made for a single Run, as m_check is never reset. The policy and the stop function are held by
// reference and must outlive the object.
class Verifier
{
public:
    Verifier(const QString &folder, const ReleasePolicy &policy, const std::function<bool()> &stop)
        : m_base(folder), m_policy(policy), m_stop(stop)
    {
    }

    ReleaseCheck Run()
    {
        const QList<FoundFile> files = FindFiles();
        for (const FoundFile &file : files) {
            const QString digest = HashReleaseFile(file.path, m_stop);
            // HashReleaseFile returns "" for a stop as well as for a failure, so stop is asked
            // again here; it must keep returning true once it has. A stopped check has no message
            // and leaves computed false.
            if (m_stop && m_stop()) {
                m_check.stopped = true;
                m_check.ok = false;
                return m_check;
            }
            m_check.digests.sha256.insert(file.canonical.toLower(), digest);
        }
        m_check.digests.computed = true;
        const std::optional<ReleaseManifest> manifest = ReadManifest();
        if (m_check.ok)
            CheckSignature();
        // No manifest object can also mean that there is no SHA256SUMS, which is no fault in
        // itself, hence the path test. A file that could not be read has already cleared ok.
        if (m_check.ok && !m_manifestPath.isEmpty() && !manifest)
            Refuse(QStringLiteral("SHA256SUMS is unusable: %1").arg(m_manifestError), ReleaseManifest::FileName());
        if (m_check.ok && manifest)
            CompareFiles(*manifest, files);
        // While ok holds the signature is either Absent or Valid, since CheckSignature refuses in
        // its other cases. The fields are set by hand because Refuse would call the release
        // damaged and mark the manifest so.
        if (m_check.ok && m_policy.requireSignature && m_check.digests.signature != ReleaseDigests::Signature::Valid) {
            m_check.ok = false;
            m_check.message = ReleaseCheck::UnsignedMessage();
            m_check.digests.problem = QStringLiteral("the release is not signed by a trusted key");
        }
        return m_check;
    }

private:
    // Missing files are skipped here; CompareFiles reports those that the manifest lists.
    QList<FoundFile> FindFiles() const
    {
        QList<FoundFile> found;
        for (const QString &name : ReleaseManifest::ReleaseFileNames()) {
            const QString path = FindFileNoCase(m_base, name);
            if (!path.isEmpty() && QFileInfo(path).isFile())
                found.append({name, ShownName(m_base, path), path});
        }
        return found;
    }

    // manifestAtFault: the manifest or a file it lists, not the signature.
    void Refuse(const QString &reason, const QString &file = QString(), bool manifestAtFault = true)
    {
        // Clearing ok is what makes Run skip its remaining steps. The message gets the full error
        // text, problem the bare reason.
        m_check.ok = false;
        m_check.file = file;
        m_check.message = ReleaseCheck::DamagedMessage(reason);
        m_check.digests.problem = reason;
        if (manifestAtFault)
            m_check.digests.manifest = ReleaseDigests::Manifest::Damaged;
    }

    // nullopt has three causes: no file, an unreadable one (refused at once) and one that does not
    // parse (reason kept in m_manifestError). Run tells them apart by ok and m_manifestPath.
    std::optional<ReleaseManifest> ReadManifest()
    {
        m_manifestPath = FindFileNoCase(m_base, ReleaseManifest::FileName());
        if (m_manifestPath.isEmpty())
            return std::nullopt;
        const std::optional<QByteArray> content = ReadSmallFile(m_manifestPath, ReleaseManifest::kMaxBytes);
        if (!content) {
            Refuse(QStringLiteral("SHA256SUMS cannot be read"), ReleaseManifest::FileName());
            return std::nullopt;
        }
        // The signature covers these exact bytes. Text rebuilt from the entries could differ, for
        // example in a '*' marker or upper-case digits.
        m_manifestContent = *content;
        m_check.digests.manifestSha256 =
            QString::fromLatin1(QCryptographicHash::hash(*content, QCryptographicHash::Sha256).toHex());
        // Refused only after the signature: a forged manifest is named as such.
        std::optional<ReleaseManifest> manifest = ReleaseManifest::Parse(*content, &m_manifestError);
        m_check.digests.manifest = manifest ? ReleaseDigests::Manifest::Ok : ReleaseDigests::Manifest::Damaged;
        return manifest;
    }

    void CheckSignature()
    {
        const QString sigName = ReleaseManifest::SignatureFileName();
        const QString path = FindFileNoCase(m_base, sigName);
        if (path.isEmpty())
            return;
        ReleaseDigests &digests = m_check.digests;
        // Set as soon as a signature file exists, so that every early return leaves Invalid unless
        // it says otherwise.
        digests.signature = ReleaseDigests::Signature::Invalid;
        if (m_manifestPath.isEmpty()) {
            Refuse(QStringLiteral("%1 has no SHA256SUMS beside it").arg(sigName), sigName, false);
            return;
        }
        const std::optional<QByteArray> content = ReadSmallFile(path, MinisignSignature::kMaxFileBytes);
        // Stands when the file gives no content; otherwise Parse gets error to fill in.
        QString error = QStringLiteral("it cannot be read");
        const std::optional<MinisignSignature> signature =
            content ? MinisignSignature::Parse(*content, &error) : std::nullopt;
        if (!signature) {
            Refuse(QStringLiteral("%1 is unusable: %2").arg(sigName, error), sigName, false);
            return;
        }
        // Recorded before the key is looked up, so a refused release still shows which key it
        // names.
        digests.keyId = signature->KeyIdText();
        const TrustedKeys keys = TrustedKeys::Load(m_policy.keyFolders);
        // The pointer leads into keys, which must therefore stay alive until the end of this
        // method.
        const TrustedKeys::Key *key = keys.Find(signature->KeyId());
        if (!key) {
            digests.signature = ReleaseDigests::Signature::Untrusted;
            Refuse(QStringLiteral("%1 is signed by key %2, which this PC does not trust").arg(sigName, digests.keyId),
                   sigName, false);
            return;
        }
        if (!signature->Verify(m_manifestContent, key->key, &error)) {
            Refuse(QStringLiteral("%1 does not verify: %2").arg(sigName, error), sigName, false);
            return;
        }
        digests.signature = ReleaseDigests::Signature::Valid;
        // Taken only after Verify has succeeded, so an unverified comment never reaches the
        // digests.
        digests.trustedComment = signature->TrustedComment();
        digests.keyFile = key->file;
    }

    // Two passes make the files on disk and the listed files the same set: the first demands an
    // entry and a matching digest for each file found, the second a file for each entry. The first
    // fault ends the comparison.
    void CompareFiles(const ReleaseManifest &manifest, const QList<FoundFile> &files)
    {
        for (const FoundFile &file : files) {
            const ManifestEntry *entry = manifest.Find(file.canonical);
            const QString digest = m_check.digests.sha256.value(file.canonical.toLower());
            if (!entry)
                return Refuse(QStringLiteral("%1 is not listed in SHA256SUMS").arg(file.shown), file.shown);
            // Tested before the comparison so that an unreadable file is not reported as a
            // mismatch.
            if (digest.isEmpty())
                return Refuse(QStringLiteral("%1 cannot be read").arg(file.shown), file.shown);
            if (digest != entry->sha256)
                return Refuse(QStringLiteral("%1 does not match SHA256SUMS").arg(file.shown), file.shown);
        }
        for (const ManifestEntry &entry : manifest.Entries()) {
            bool present = false;
            for (const FoundFile &file : files)
                present = present || file.canonical.compare(entry.path, Qt::CaseInsensitive) == 0;
            if (!present) {
                const QString shown = ShownCanonical(entry.path);
                return Refuse(QStringLiteral("%1 is listed in SHA256SUMS but missing").arg(shown), shown);
            }
        }
    }

    const QString m_base;
    const ReleasePolicy &m_policy;
    const std::function<bool()> &m_stop;
    // Empty when the release has no SHA256SUMS.
    QString m_manifestPath;
    QByteArray m_manifestContent;
    QString m_manifestError;
    ReleaseCheck m_check;
};

} // namespace

ReleasePolicy ReleasePolicy::FromEnvironment()
{
    ReleasePolicy policy;
    // Only "1", with blanks around it ignored, turns this on; "true" or "yes" leaves signatures
    // optional.
    policy.requireSignature = qEnvironmentVariable("TAVRIN_REQUIRE_SIGNATURE").trimmed() == QLatin1String("1");
    policy.keyFolders = TrustedKeys::DefaultFolders();
    return policy;
}

QString ReleaseCheck::DamagedMessage(const QString &reason)
{
    return QStringLiteral("The release is damaged: %1.\nCan't start update").arg(reason);
}

QString ReleaseCheck::UnsignedMessage()
{
    return QStringLiteral("The release is not signed by a trusted key, and a signature is required.\n"
                          "Can't start update");
}

ReleaseCheck VerifyRelease(const QString &releaseFolder, const ReleasePolicy &policy,
                           const std::function<bool()> &stop)
{
    return Verifier(releaseFolder, policy, stop).Run();
}

QString HashReleaseFile(const QString &path, const std::function<bool()> &stop)
{
    // Only a regular file: a FIFO or device could block or never end.
    if (!QFileInfo(path).isFile())
        return QString();
    QFile file(path);
    // Unbuffered, since the blocks are large already and a second buffer in QFile would only add
    // copying.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QString();
    // OpenSSL's SHA-256 uses the processor's SHA instructions where there
    // are any: the check then costs little more than reading the files.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The unique_ptr frees the context on every return below.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return QString();
    // Needs no clearing, because only the n bytes just read are hashed.
    QByteArray block(kBlockBytes, Qt::Uninitialized);
    for (;;) {
        if (stop && stop())
            return QString();
        const qint64 n = file.read(block.data(), block.size());
        // A read error gives "" and never the digest of the part read so far.
        if (n < 0)
            return QString();
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.constData(), size_t(n)) != 1)
            return QString();
    }
    // Sized for OpenSSL's largest digest; for SHA-256 length becomes 32, which gives 64 hex
    // digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}
