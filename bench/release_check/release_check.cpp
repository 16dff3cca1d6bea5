// Checking a 64 MiB release (every file hashed, compared with SHA256SUMS, the
// signature verified when there is one) against sha256sum reading the same
// files, in the same run, each repeated; both read from the page cache after
// a first warming read, so the figures compare the work per byte. Prints the
// medians and their ratio (target: at most 1.2).
#include "release/ReleaseManifest.h"
#include "release/ReleaseVerification.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

bool WriteRandom(const QString &path, qint64 bytes, std::mt19937_64 &random)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (bytes > 0) {
        for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
            const quint64 value = random();
            memcpy(block.data() + i, &value, 8);
        }
        const qint64 n = std::min<qint64>(bytes, block.size());
        if (file.write(block.constData(), n) != n)
            return false;
        bytes -= n;
    }
    return true;
}

// CPU seconds (user + system) of this process or of its waited-for children.
double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QTemporaryDir release;
    QDir(release.path()).mkpath(QStringLiteral("Update/fpga"));
    std::mt19937_64 random(27);
    const qint64 MiB = 1 << 20;
    const QList<QPair<QString, qint64>> files{{"version.txt", 0}, {"Update/gui.znc", 8 * MiB},
                                              {"Update/app_sw.bin", 40 * MiB}, {"Update/newvers", 64},
                                              {"Update/fpga/digi_zf.hex", 8 * MiB}, {"Update/fpga/frac_n.hex", 8 * MiB - 64}};
    QStringList paths;
    QList<ManifestEntry> entries;
    qint64 total = 0;
    for (const auto &file : files) {
        const QString path = release.filePath(file.first);
        if (file.second == 0) {
            QFile version(path);
            if (!version.open(QIODevice::WriteOnly) || version.write("1.50\nBench\nTavrin\n") < 0)
                return 1;
        } else if (!WriteRandom(path, file.second, random)) {
            return 1;
        }
        total += QFileInfo(path).size();
        paths << path;
        entries.append({file.first, HashReleaseFile(path)}); // also warms the page cache
    }
    QFile manifest(release.filePath(ReleaseManifest::FileName()));
    if (!manifest.open(QIODevice::WriteOnly) || manifest.write(ReleaseManifest::Format(entries)) < 0)
        return 1;
    manifest.close();

    ReleasePolicy policy; // no trusted keys needed: the release has a manifest only
    // Wall time, and CPU time, which a loaded machine disturbs less.
    QList<double> ours, theirs, oursCpu, theirsCpu;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        double cpu = CpuSeconds(RUSAGE_SELF);
        const ReleaseCheck check = VerifyRelease(release.path(), policy);
        ours << timer.nsecsElapsed() / 1e6;
        oursCpu << (CpuSeconds(RUSAGE_SELF) - cpu) * 1000;
        if (!check.ok) {
            std::fprintf(stderr, "release check failed: %s\n", qPrintable(check.message));
            return 1;
        }
        timer.restart();
        cpu = CpuSeconds(RUSAGE_CHILDREN);
        QProcess sum;
        sum.start(QStringLiteral("sha256sum"), paths);
        if (!sum.waitForFinished(120000) || sum.exitCode() != 0) {
            std::fprintf(stderr, "sha256sum failed\n");
            return 1;
        }
        theirs << timer.nsecsElapsed() / 1e6;
        theirsCpu << (CpuSeconds(RUSAGE_CHILDREN) - cpu) * 1000;
    }
    const double a = Median(ours), b = Median(theirs), ac = Median(oursCpu), bc = Median(theirsCpu);
    std::printf("release of %.1f MiB, %d rounds (medians)\n", double(total) / MiB, rounds);
    std::printf("release check: %8.1f ms wall (%.0f MiB/s), %8.1f ms CPU\n", a, double(total) / MiB / (a / 1000), ac);
    std::printf("sha256sum:     %8.1f ms wall (%.0f MiB/s), %8.1f ms CPU\n", b, double(total) / MiB / (b / 1000), bc);
    std::printf("ratio: %.2f wall, %.2f CPU (target <= 1.20)\n", a / b, ac / bc);
    return a / b <= 1.2 ? 0 : 2;
}
