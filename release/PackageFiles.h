#pragma once
#include <QList>
#include <QString>

// Free helpers around the update package: where it lies, how its files are
// found on disk, and which application image and update command fit the
// instrument's hardware generation.

// The road an update takes to the instrument.
enum class UpdateRoad { Serial, Lan };

// The application image assumed until the instrument's hardware has chosen
// one: what the package check at opening looks for.
QString DefaultAppImage();

// The running binary's folder, ending in "/".
QString GetExeFolder();

// Finds relativePath below folder without regard to letter case (packages are
// made on Windows; the instrument asks for "NewVers" where the disk may hold
// "newvers"). Both "/" and "\" separate components; empty components are
// skipped, "." stands for the folder itself and ".." is refused, so the lookup
// never leaves folder. An exact-case match wins; otherwise the first match in name order.
// Returns the real on-disk path (folder + "/" + real names), or "" when any
// component is missing or an inner component is not a folder. The last
// component may name a file, a folder or any other entry.
QString FindFileNoCase(const QString &folder, const QString &relativePath);

// SHA-256 of a regular file in lower-case hex; "" when it cannot be read.
QString Sha256OfFile(const QString &path);

// atoi semantics: leading white space, an optional sign, then decimal digits
// up to the first non-digit; no digits give 0. Saturates instead of overflowing.
int ParseLeadingInt(const QString &text);

// One range of hardware generations and the application image it selects.
struct AppImageRange
{
    int lowest;  // INT_MIN for the open lower end
    int highest; // INT_MAX for the open upper end
    QString image;
};

// The ranges, lowest first; together they cover every int.
QList<AppImageRange> AppImageRanges();

// The application image for a hardware generation (the answer read as a number).
QString AppImageFor(int generation);

// The application image for the hardware-identity answer (CR, LF and double
// quotes are dropped first), and the update command naming the five files
// with that image for the given road. Pure: engines use these.
QString AppImageFor(const QString &hardwareAnswer);
QString UpdateCommandFor(const QString &appImage, UpdateRoad road);

// Both of the above: stores the image in appImage (the caller's own choice,
// so no state is shared between engines or threads) and returns the command.
QString SelectAppImage(const QString &hardwareAnswer, UpdateRoad road, QString &appImage);
