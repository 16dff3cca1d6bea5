#pragma once
#include "tests/support/SampleRelease.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

// Writes an update package into a folder the way the program expects it
// beside its executable: version.txt and Update/ with the five files.
namespace TestPackage {

inline void WriteFile(const QString &path, const QByteArray &content)
{
    SampleRelease::Put(QFileInfo(path).path(), QFileInfo(path).fileName(), content);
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
    const QStringList names = SampleRelease::PackageFiles(image);
    SampleRelease::Files files;
    for (int n = 0; n < names.size(); ++n)
        files.append({names.at(n), Bytes(sizes[n], n + 1)});
    SampleRelease::Write(folder, versionTxt, files);
}

} // namespace TestPackage
