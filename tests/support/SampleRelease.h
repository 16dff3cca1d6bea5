#pragma once
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The one writer of sample releases for the tests: version.txt beside an
// Update folder, spelled as a release maker spells them. The fixtures that
// need particular contents (sizes, sealed, signed) build on it.
namespace SampleRelease {

using Files = QList<QPair<QString, QByteArray>>; // below Update/, with their contents

// The package's files below Update/ in the order an update fetches them,
// image being the application image.
inline QStringList PackageFiles(const QString &image = QStringLiteral("app_sw.bin"))
{
    return {QStringLiteral("gui.znc"), image, QStringLiteral("newvers"), QStringLiteral("fpga/digi_zf.hex"),
            QStringLiteral("fpga/frac_n.hex")};
}

// Writes root/relative, creating its folders; false when it cannot.
inline bool Put(const QString &root, const QString &relative, const QByteArray &bytes)
{
    const QString path = root + QLatin1Char('/') + relative;
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// version.txt (none when versionTxt is null) and the files below Update/.
inline bool Write(const QString &root, const QByteArray &versionTxt, const Files &files)
{
    bool ok = versionTxt.isNull() || Put(root, QStringLiteral("version.txt"), versionTxt);
    for (const auto &[name, content] : files)
        ok = Put(root, QStringLiteral("Update/") + name, content) && ok;
    return ok;
}

} // namespace SampleRelease
