#include "LanMonitorFileSize.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <limits>

namespace {

// The entry of dir named like name: the exact spelling first, else the first
// entry that differs only in letter case. Empty when there is none.
QString FindEntry(const QDir &dir, const QString &name)
{
    if (QFileInfo::exists(dir.filePath(name)))
        return name;
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return {};
}

} // namespace

int LanMonitorFileSize::Query(const QString &folder, const QString &servedName)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    QDir dir(folder);
    QString path;
    const QStringList parts = servedName.split(separators, Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return 0;
        const QString entry = FindEntry(dir, part);
        if (entry.isEmpty())
            return 0;
        path = dir.filePath(entry);
        if (i + 1 < parts.size() && !dir.cd(entry))
            return 0;
    }
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return 0;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The bars count in int; a file beyond that range reads as full-scale.
    const qint64 size = file.size();
    return size > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(size);
}
