/*
 * Checks a release folder and reports it as a series of events, then returns the exit code.
 * RunCheck stops at once if the folder itself is refused; otherwise it emits the package, the
 * files, the image ranges and the manifest, in that order, and gathers what is wrong into one
 * closing line. A single VerifyRelease call supplies both the digests shown and the verdict.
 * PlanEvent stands apart: it builds the file list of a planned update for one chosen image.
 */
#include "CheckCommand.h"

#include "CliEvent.h"
#include "EventSink.h"
#include "ExitCodes.h"
#include "InputChecks.h"
#include "PackageFiles.h"
#include "ReleaseVerification.h"
#include "UpdatePackage.h"

#include <QFileInfo>

namespace {

// Every file a release may hold, in check order, with all the images in the
// application image's place.
QStringList AllFileNames(QStringList *images)
{
    for (const AppImageRange &range : AppImageRanges())
        images->append(range.image);
    // A control character marks where the image belongs in the list: with {a, marker, b} and the
    // images {x, y} the result is {a, x, y, b}.
    const QString slot = QStringLiteral("\x01");
    QStringList names = UpdatePackage::FileNames(slot);
    const qsizetype at = names.indexOf(slot);
    names.removeAt(at);
    for (qsizetype i = 0; i < images->size(); ++i)
        names.insert(at + i, images->at(i));
    return names;
}

} // namespace

int RunCheck(const QString &releaseFolder, EventSink &sink, const ReleasePolicy &policy)
{
    if (const std::optional<InputProblem> problem = CheckReleaseFolder(releaseFolder)) {
        sink.Finish(problem->exitCode, problem->text);
        return problem->exitCode;
    }
    UpdatePackage package(releaseFolder);
    package.ReadVersionFile();
    sink.Emit(CliEvent::Package(package.Model(), package.VersionText(), package.ReleaseText(),
                                QFileInfo(releaseFolder).absoluteFilePath()));

    // One read of every file: the digests below and the manifest's comparison.
    const ReleaseCheck check = VerifyRelease(releaseFolder, policy);
    QStringList images;
    const QStringList names = AllFileNames(&images);
    QStringList missing, unreadable, usableImages;
    for (const QString &name : names) {
        CliFile file;
        file.name = name;
        const QString path = package.FindFile(name);
        file.present = !path.isEmpty();
        if (file.present) {
            file.size = UpdatePackage::QueryFileSize(path);
            file.sha256 = check.digests.PackageDigest(name);
        }
        sink.Emit(CliEvent::PackageFile(file));
        // An empty digest marks a file that is there but could not be read.
        const bool usable = file.present && !file.sha256.isEmpty();
        // One image is enough, so an absent image is not noted here; only one that is there
        // without a digest is.
        if (images.contains(name)) {
            if (usable)
                usableImages << name;
            else if (file.present)
                unreadable << name;
        } else if (!file.present) {
            missing << name;
        } else if (!usable) {
            unreadable << name;
        }
    }
    for (const AppImageRange &range : AppImageRanges())
        sink.Emit(CliEvent::ImageRange(range.lowest, range.highest, range.image,
                                       usableImages.contains(range.image)));

    const ReleaseDigests &digests = check.digests;
    sink.Emit(CliEvent::Manifest(ReleaseDigests::ManifestText(digests.manifest), digests.manifestSha256, check.file,
                                 digests.problem, ReleaseDigests::SignatureText(digests.signature), digests.keyId,
                                 digests.trustedComment));

    // With nothing unreadable either, no image is there at all, so the entry names them all as
    // alternatives.
    if (usableImages.isEmpty() && unreadable.isEmpty())
        missing << QStringLiteral("an application image (%1)").arg(images.join(QStringLiteral(", ")));
    QStringList problems;
    if (!missing.isEmpty())
        problems << QStringLiteral("missing %1").arg(missing.join(QStringLiteral(", ")));
    if (!unreadable.isEmpty())
        problems << QStringLiteral("unreadable %1").arg(unreadable.join(QStringLiteral(", ")));
    if (usableImages.isEmpty() && !unreadable.isEmpty() && missing.isEmpty())
        problems << QStringLiteral("no readable application image");
    if (!check.ok)
        problems << digests.problem;
    if (problems.isEmpty()) {
        sink.Finish(ExitUpdated);
        return ExitUpdated;
    }
    // A refused check adds one entry of its own, so only entries beyond it make the release
    // incomplete: alone it gives 1 > 1, "refused"; together with a missing file it gives 2 > 1,
    // "incomplete".
    const bool incomplete = problems.size() > (check.ok ? 0 : 1);
    sink.Finish(ExitUsage, QStringLiteral("the release is %1: %2")
                               .arg(incomplete ? QStringLiteral("incomplete") : QStringLiteral("refused"),
                                    problems.join(QStringLiteral("; "))));
    return ExitUsage;
}

CliEvent PlanEvent(const UpdatePackage &package, const QString &image, const QString &command)
{
    // In the order of UpdatePackage::FileNames().
    const qint32 sizes[] = {package.SizeGui(), package.SizeApp(), package.SizeDigiZf(), package.SizeFracN(),
                            package.SizeNewVers()};
    // Names and sizes are paired by index, so a change to the order or number of names in
    // FileNames() needs the same change in the array above, which holds five.
    const QStringList names = UpdatePackage::FileNames(image);
    QList<CliFile> files;
    for (qsizetype i = 0; i < names.size(); ++i)
        files.append(CliFile{names.at(i), sizes[i], QString(), true});
    return CliEvent::Plan(package.Model(), image, files, command);
}
