#pragma once
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// Writes an update package into a folder the way the program expects it
// beside its executable: version.txt and Update/ with the five files.
namespace TestPackage {

inline void WriteFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

// Content of the given size with every byte value in turn.
inline QByteArray Bytes(int size, int seed = 0)
{
    QByteArray bytes(size, '\0');
    for (int k = 0; k < size; ++k)
        bytes[k] = char((k * 7 + seed) & 0xFF);
    return bytes;
}

inline void Write(const QString &folder, const QByteArray &versionTxt = "1.20\nRelease B\nTavrin\n",
                  const QString &image = QStringLiteral("app_sw.bin"),
                  const QList<int> &sizes = {10, 20, 30, 40, 50})
{
    if (!versionTxt.isNull())
        WriteFile(folder + QStringLiteral("/version.txt"), versionTxt);
    const QString update = folder + QStringLiteral("/Update/");
    WriteFile(update + QStringLiteral("gui.znc"), Bytes(sizes[0], 1));
    WriteFile(update + image, Bytes(sizes[1], 2));
    WriteFile(update + QStringLiteral("newvers"), Bytes(sizes[2], 3));
    WriteFile(update + QStringLiteral("fpga/digi_zf.hex"), Bytes(sizes[3], 4));
    WriteFile(update + QStringLiteral("fpga/frac_n.hex"), Bytes(sizes[4], 5));
}

} // namespace TestPackage
