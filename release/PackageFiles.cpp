/*
 * Finds package files on disk whatever their letter case, hashes them, and turns the instrument's
 * hardware answer into an application image and an update command. The answer passes through a
 * tolerant number parser and then a table of ranges, whose image name goes into the command text.
 * These functions keep no state of their own, so a repeated lookup reads the disk again.
 */
#include "release/PackageFiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <limits>

QString DefaultAppImage()
{
    return QStringLiteral("app_sw.bin");
}

QString GetExeFolder()
{
    QString folder = QCoreApplication::applicationDirPath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

namespace {

// The entry of dir whose name equals name, ignoring case; exact case first.
QString MatchEntry(const QString &dir, const QString &name)
{
    const QString exact = dir + QLatin1Char('/') + name;
    const QFileInfo exactInfo(exact);
    // exists() follows links and is false for a dangling one; the second test makes such a link
    // count as present.
    if (exactInfo.exists() || exactInfo.isSymLink())
        return name;
    // Hidden and System widen the listing to dot files and special entries, so that a match in
    // another case is found for the same kinds of entry as an exact one.
    const QStringList entries = QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return QString();
}

bool IsSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

} // namespace

// Walks down one component at a time, replacing each with its spelling on disk. For
// "Update\FPGA//Frac_N.hex" the parts are Update, FPGA and Frac_N.hex. A leading separator adds no
// part, so an absolute path is also looked up below folder. There is no backtracking: if two
// folders differ only in case, only the chosen one is searched.
QString FindFileNoCase(const QString &folder, const QString &relativePath)
{
    QStringList parts;
    QString part;
    for (QChar c : relativePath) {
        if (IsSeparator(c)) {
            if (!part.isEmpty())
                parts << part;
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.isEmpty())
        parts << part;
    if (parts.isEmpty())
        return QString();

    QString current = folder.isEmpty() ? QStringLiteral(".") : folder;
    // Trailing slashes go so that joining does not double them; the size test keeps the root "/",
    // which the join below handles separately.
    while (current.size() > 1 && current.endsWith(QLatin1Char('/')))
        current.chop(1);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &name = parts.at(i);
        if (name == QLatin1String("."))
            continue; // names the folder itself
        if (name == QLatin1String(".."))
            return QString(); // would leave the folder
        if (!QFileInfo(current).isDir())
            return QString();
        const QString real = MatchEntry(current, name);
        if (real.isEmpty())
            return QString();
        current = (current == QLatin1String("/") ? current : current + QLatin1Char('/')) + real;
    }
    return current;
}

QString Sha256OfFile(const QString &path)
{
    // Only a regular file: a FIFO or device could block or never end.
    if (!QFileInfo(path).isFile())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read error part way gives no digest at all rather than that of the bytes read so far.
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

int ParseLeadingInt(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto isSpace = [](QChar c) {
        return c == QLatin1Char(' ') || (c.unicode() >= 0x09 && c.unicode() <= 0x0d);
    };
    while (i < n && isSpace(text.at(i)))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // One above INT_MAX, the magnitude of INT_MIN. Capping value here after each digit keeps the
    // next multiplication far inside 64 bits, however long the number is. So "2147483648" gives
    // 2147483647, while "-2147483648" is represented exactly.
    constexpr qint64 limit = qint64(std::numeric_limits<int>::max()) + 1;
    qint64 value = 0;
    for (; i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i)
        value = qMin(limit, value * 10 + (text.at(i).unicode() - '0'));
    if (negative)
        return static_cast<int>(-value); // -limit is INT_MIN
    return static_cast<int>(qMin(value, qint64(std::numeric_limits<int>::max())));
}

QList<AppImageRange> AppImageRanges()
{
    constexpr int lowest = std::numeric_limits<int>::min();
    constexpr int highest = std::numeric_limits<int>::max();
    return {{lowest, 2, QStringLiteral("app_sw.bin")},
            {3, 4, QStringLiteral("app_32.bin")},
            {5, highest, QStringLiteral("app_H3.bin")}};
}

QString AppImageFor(int generation)
{
    // Both bounds are inclusive: 2 selects app_sw.bin, 3 and 4 select app_32.bin, and 5 selects
    // app_H3.bin.
    for (const AppImageRange &range : AppImageRanges()) {
        if (generation >= range.lowest && generation <= range.highest)
            return range.image;
    }
    return QString(); // unreachable: the ranges cover every int
}

QString AppImageFor(const QString &hardwareAnswer)
{
    QString answer = hardwareAnswer;
    answer.remove(QLatin1Char('\r'));
    answer.remove(QLatin1Char('\n'));
    // A leading quote would stop the parser before the first digit and give 0. With it removed, an
    // answer of "4" in quotes selects app_32.bin; an answer without a leading number still counts
    // as 0 and selects app_sw.bin.
    answer.remove(QLatin1Char('"'));
    return AppImageFor(ParseLeadingInt(answer));
}

QString UpdateCommandFor(const QString &appImage, UpdateRoad road)
{
    const QString link = road == UpdateRoad::Serial ? QStringLiteral("RS232") : QStringLiteral("FTP");
    // The order and the spelling "NewVers" differ from Release::FileNames(), so the two lists
    // cannot be matched by position or by exact case.
    return QStringLiteral("SERVICE:UPDATE ") + link + QStringLiteral(", \"gui.znc\", \"") + appImage
        + QStringLiteral("\", \"NewVers\", \"fpga/digi_zf.hex\", \"fpga/frac_n.hex\"");
}

QString SelectAppImage(const QString &hardwareAnswer, UpdateRoad road, QString &appImage)
{
    appImage = AppImageFor(hardwareAnswer);
    return UpdateCommandFor(appImage, road);
}
