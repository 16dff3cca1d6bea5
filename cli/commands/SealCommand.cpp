/*
 * Hashes the release files found in a folder and writes their digests as its manifest. RunSeal
 * works in two stages: it first reads and reports every file, collecting the entries, and only
 * then opens the manifest, so a file that cannot be read leaves an existing manifest as it was.
 * Each way out calls sink.Finish once, with the same exit code that is returned.
 */
#include "cli/commands/SealCommand.h"

#include "cli/output/CliEvent.h"
#include "cli/output/EventSink.h"
#include "cli/ExitCodes.h"
#include "cli/InputChecks.h"
#include "release/PackageFiles.h"
#include "release/ReleaseManifest.h"
#include "release/ReleaseVerification.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

int RunSeal(const QString &releaseFolder, EventSink &sink)
{
    if (const std::optional<InputProblem> problem = CheckReleaseFolder(releaseFolder)) {
        sink.Finish(problem->exitCode, problem->text);
        return problem->exitCode;
    }
    const QDir base(releaseFolder);
    QList<ManifestEntry> entries;
    for (const QString &name : ReleaseManifest::ReleaseFileNames()) {
        // A listed name that is absent, or that is a folder, is skipped without an error; only
        // what is there gets sealed.
        const QString path = FindFileNoCase(releaseFolder, name);
        if (path.isEmpty() || !QFileInfo(path).isFile())
            continue;
        CliFile file;
        file.name = ReleaseManifest::RelativePath(releaseFolder, path);
        file.size = QFileInfo(path).size();
        file.sha256 = HashReleaseFile(path);
        // Emitted before the digest is checked, so the file that could not be read is reported
        // too, with an empty digest.
        sink.Emit(CliEvent::PackageFile(file));
        if (file.sha256.isEmpty()) {
            const QString error = QStringLiteral("cannot read %1").arg(path);
            sink.Finish(ExitUsage, error);
            return ExitUsage;
        }
        entries.append({file.name, file.sha256});
    }
    if (entries.isEmpty()) {
        const QString error = QStringLiteral("%1 holds no file of a release (version.txt, Update/...)").arg(releaseFolder);
        sink.Finish(ExitUsage, error);
        return ExitUsage;
    }
    // An existing manifest keeps its spelling; the new one is written whole or not at all.
    QString target = FindFileNoCase(releaseFolder, ReleaseManifest::FileName());
    if (target.isEmpty())
        target = base.filePath(ReleaseManifest::FileName());
    QSaveFile file(target);
    // The order matters: commit() runs only after a good write and is what puts the new file in
    // place of the old. If a step fails, QSaveFile drops its temporary file and the target keeps
    // its content.
    if (!file.open(QIODevice::WriteOnly) || file.write(ReleaseManifest::Format(entries)) < 0 || !file.commit()) {
        const QString error = QStringLiteral("cannot write %1: %2").arg(target, file.errorString());
        sink.Finish(ExitUsage, error);
        return ExitUsage;
    }
    sink.Emit(CliEvent::Message(QStringLiteral("Wrote %1 (%2 files)").arg(target).arg(entries.size()), false));
    const QString signature = FindFileNoCase(releaseFolder, ReleaseManifest::SignatureFileName());
    // The signature file stays on disk; its presence brings this message, and the run still ends
    // with ExitUpdated.
    if (!signature.isEmpty())
        sink.Emit(CliEvent::Message(
            QStringLiteral("%1 no longer matches: sign the new SHA256SUMS (minisign -Sm %2)").arg(signature, target),
            false));
    sink.Finish(ExitUpdated);
    return ExitUpdated;
}
