/*
 * Checks a release folder and reports it as a stream of events that ends in one Finish, whose code
 * is also returned. RunCheck goes on after a problem, so one run reports them all; only an
 * unusable folder ends it early. The descriptor is tested first, then all files are verified in
 * one pass, and the loop over the names sorts the results into lists. The verdict is put together
 * from those lists at the end.
 */
#include "cli/commands/CheckCommand.h"

#include "cli/output/CliEvent.h"
#include "cli/output/EventSink.h"
#include "cli/ExitCodes.h"
#include "cli/InputChecks.h"
#include "release/PackageFiles.h"
#include "release/ReleaseVerification.h"
#include "release/UpdatePackage.h"

#include <QFile>
#include <QFileInfo>

namespace {

// A descriptor is a few short lines; more than this is not one.
constexpr qint64 kMostDescriptorBytes = 1 << 20;

// What makes version.txt unusable: missing, unreadable, empty, or not text
// (a NUL or another control character than tab, CR, LF and a DOS end-of-file
// mark). Empty when it can be read as the descriptor.
QString DescriptorProblem(const QString &releaseFolder)
{
    const QString path = FindFileNoCase(releaseFolder, QStringLiteral("version.txt"));
    if (path.isEmpty())
        return QStringLiteral("version.txt is missing");
    if (!QFileInfo(path).isFile())
        return QStringLiteral("version.txt is not a file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("version.txt cannot be read: %1").arg(file.errorString());
    const QByteArray bytes = file.read(kMostDescriptorBytes);
    // read returns an empty array both for an empty file and for a failure; the file's error state
    // tells them apart.
    if (bytes.isEmpty())
        return file.error() != QFileDevice::NoError
            ? QStringLiteral("version.txt cannot be read: %1").arg(file.errorString())
            : QStringLiteral("version.txt is empty");
    for (const char c : bytes) {
        // char may be signed. Without the cast, bytes from 0x80 up, as in accented letters, would
        // be negative, fall below 0x20 and be refused as control characters.
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n' && b != 0x1a) || b == 0x7f)
            return QStringLiteral("version.txt is not text (byte 0x%1)").arg(int(b), 2, 16, QLatin1Char('0'));
    }
    return QString();
}

// Every file a release may hold, in check order, with all the images in the
// application image's place.
QStringList AllFileNames(QStringList *images)
{
    for (const AppImageRange &range : AppImageRanges())
        images->append(range.image);
    // A marker passed as the application image's name, so that its place in the list can be found
    // and given to the images.
    const QString slot = QStringLiteral("\x01");
    QStringList names = UpdatePackage::FileNames(slot);
    const qsizetype at = names.indexOf(slot);
    names.removeAt(at);
    // Adding i keeps the images in the order of the ranges: with the marker at 2, the first goes
    // to 2, the second to 3, and the names after them move back.
    for (qsizetype i = 0; i < images->size(); ++i)
        names.insert(at + i, images->at(i));
    return names;
}

} // namespace

int RunCheck(const QString &releaseFolder, EventSink &sink, const ReleasePolicy &policy)
{
    // The one early end: the problem brings its own exit code, and no package event is sent.
    if (const std::optional<InputProblem> problem = CheckReleaseFolder(releaseFolder)) {
        sink.Finish(problem->exitCode, problem->text);
        return problem->exitCode;
    }
    UpdatePackage package(releaseFolder);
    const QString descriptorProblem = DescriptorProblem(releaseFolder);
    if (descriptorProblem.isEmpty()) {
        package.ReadVersionFile();
        sink.Emit(CliEvent::Package(package.Model(), package.VersionText(), package.ReleaseText(),
                                    QFileInfo(releaseFolder).absoluteFilePath()));
    } else {
        // No model, version or text: what the program would assume is not what the release says.
        sink.Emit(CliEvent::Package(QString(), QString(), QString(), QFileInfo(releaseFolder).absoluteFilePath()));
    }

    // One read of every file: the digests below and the manifest's comparison.
    const ReleaseCheck check = VerifyRelease(releaseFolder, policy);
    QStringList images;
    const QStringList names = AllFileNames(&images);
    QStringList missing, unreadable, usableImages, empty;
    for (const QString &name : names) {
        CliFile file;
        file.name = name;
        const QString path = package.FindFile(name);
        file.present = !path.isEmpty();
        if (file.present) {
            file.sha256 = check.digests.PackageDigest(name);
            // An unreadable file has no size worth showing.
            file.size = file.sha256.isEmpty() ? -1 : QFileInfo(path).size();
        }
        sink.Emit(CliEvent::PackageFile(file));
        // A present file without a digest is one that could not be read. An empty file does have a
        // digest and so counts as usable.
        const bool usable = file.present && !file.sha256.isEmpty();
        if (usable && file.size == 0)
            empty << name;
        // The images are alternatives, so one that is absent is not recorded as missing here;
        // whether none is left is settled after the loop.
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

    // No image is usable and nothing was unreadable, so the images are reported as one missing
    // item that names them all.
    if (usableImages.isEmpty() && unreadable.isEmpty())
        missing << QStringLiteral("an application image (%1)").arg(images.join(QStringLiteral(", ")));
    // Only a warning: an empty file does not enter problems and leaves the exit code alone.
    if (!empty.isEmpty())
        sink.Emit(CliEvent::Warning(QStringLiteral("empty (0 bytes): %1").arg(empty.join(QStringLiteral(", ")))));
    QStringList problems;
    if (!descriptorProblem.isEmpty())
        problems << descriptorProblem;
    if (!missing.isEmpty())
        problems << QStringLiteral("missing %1").arg(missing.join(QStringLiteral(", ")));
    if (!unreadable.isEmpty())
        problems << QStringLiteral("unreadable %1").arg(unreadable.join(QStringLiteral(", ")));
    // Covers the case the missing item above leaves out: something was unreadable, and no image
    // remains to install.
    if (usableImages.isEmpty() && !unreadable.isEmpty() && missing.isEmpty())
        problems << QStringLiteral("no readable application image");
    if (!check.ok)
        problems << digests.problem;
    if (problems.isEmpty()) {
        sink.Finish(ExitUpdated);
        return ExitUpdated;
    }
    // A failed verification adds exactly one entry to problems, which is discounted here. If it is
    // the only one, 1 > 1 is false and the release is "refused"; with a missing file as well, 2 >
    // 1 makes it "incomplete". When verification passed, a single problem is enough for
    // "incomplete".
    const bool incomplete = problems.size() > (check.ok ? 0 : 1);
    sink.Finish(ExitUsage, QStringLiteral("the release is %1: %2")
                               .arg(incomplete ? QStringLiteral("incomplete") : QStringLiteral("refused"),
                                    problems.join(QStringLiteral("; "))));
    return ExitUsage;
}

