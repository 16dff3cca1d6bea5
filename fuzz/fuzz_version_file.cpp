// The reader of the package descriptor "version.txt": the input is the
// file's content, written beside an empty package and read by the real
// UpdatePackage::ReadVersionFile.
// Invariants: each value is one line of at most 255 characters without its
// line end or anything after a NUL; a missing line keeps the default; plain
// ASCII lines come through unchanged.

#include "fuzz/FuzzSupport.h"
#include "release/UpdatePackage.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <cstdint>

namespace {

QTemporaryDir &Base()
{
    static QTemporaryDir base;
    return base;
}

void CheckValue(const QString &value, const QList<QByteArray> &lines, qsizetype index, const QString &missing)
{
    FUZZ_CHECK(value.size() <= 255);
    FUZZ_CHECK(!value.contains(QLatin1Char('\n')) && !value.contains(QChar(0)));
    FUZZ_CHECK(value.isEmpty() || !value.back().isHighSurrogate());
    // split('\n') leaves one empty piece after a final LF: that is no line.
    const bool present = index < lines.size() && !(index == lines.size() - 1 && lines.at(index).isEmpty());
    if (!present) {
        FUZZ_CHECK(value == missing);
        return;
    }
    QByteArray line = lines.at(index);
    if (line.endsWith('\r'))
        line.chop(1);
    bool plain = line.size() <= 255;
    for (char c : line)
        plain = plain && c >= 0x20 && c < 0x7f;
    if (plain)
        FUZZ_CHECK(value == QString::fromLatin1(line));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QuietQtMessages();
    FUZZ_CHECK(Base().isValid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    QFile file(Base().filePath(QStringLiteral("version.txt")));
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(content) == content.size());
    file.close();

    UpdatePackage package(Base().path());
    package.ReadVersionFile();
    const QList<QByteArray> lines = content.split('\n');
    CheckValue(package.VersionText(), lines, 0, QString());
    CheckValue(package.ReleaseText(), lines, 1, QString());
    CheckValue(package.Model(), lines, 2, QStringLiteral("Tavrin"));
    return 0;
}
