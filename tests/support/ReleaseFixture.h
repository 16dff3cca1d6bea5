#pragma once
#include "release/ReleaseManifest.h"
#include "release/ReleaseVerification.h"
#include "tests/support/SampleRelease.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// A release in a temporary folder, sealed and signed as a release maker
// would: SHA256SUMS written by the program's own rules, the signature and
// the keys made by the real minisign tool.
class ReleaseFixture
{
public:
    ReleaseFixture()
    {
        SampleRelease::Files files;
        const QStringList names = SampleRelease::PackageFiles();
        for (int n = 0; n < names.size(); ++n)
            files.append({names.at(n), QByteArray(2000 + 100 * n, char('a' + n))});
        SampleRelease::Write(m_release.path(), "1.50\nRelease\nTavrin\n", files);
    }

    QString Folder() const { return m_release.path(); }
    QString Path(const QString &name) const { return m_release.filePath(name); }
    QString KeyFolder() const { return m_keys.path(); }

    void Write(const QString &name, const QByteArray &content) const
    {
        QFile file(Path(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
    }
    QByteArray Read(const QString &name) const
    {
        QFile file(Path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Flips one bit of byte at (negative: from the end) of a release file.
    void FlipBit(const QString &name, qsizetype at, int bit = 0) const
    {
        QByteArray content = Read(name);
        const qsizetype index = at < 0 ? content.size() + at : at;
        content[index] = char(content.at(index) ^ (1 << bit));
        Write(name, content);
    }

    // SHA256SUMS for the files there now.
    void Seal() const
    {
        QList<ManifestEntry> entries;
        for (const QString &name : ReleaseManifest::ReleaseFileNames()) {
            if (QFile::exists(Path(name)))
                entries.append({name, HashReleaseFile(Path(name))});
        }
        Write(ReleaseManifest::FileName(), ReleaseManifest::Format(entries));
    }

    // A key pair in a folder of its own (not the trusted folder unless Trust()).
    bool MakeKey(const QString &name = QStringLiteral("release"))
    {
        return Minisign({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), KeyFile(name, ".pub"),
                         QStringLiteral("-s"), KeyFile(name, ".key")});
    }
    bool Trust(const QString &name = QStringLiteral("release")) const
    {
        return QFile::copy(KeyFile(name, ".pub"), m_keys.filePath(name + QStringLiteral(".pub")));
    }
    // Signs SHA256SUMS; legacy: minisign -l (the file itself, not its BLAKE2b).
    bool Sign(const QString &comment, bool legacy = false, const QString &name = QStringLiteral("release"))
    {
        QStringList arguments{QStringLiteral("-S"), QStringLiteral("-s"), KeyFile(name, ".key"), QStringLiteral("-m"),
                              Path(ReleaseManifest::FileName()), QStringLiteral("-t"), comment};
        if (legacy)
            arguments << QStringLiteral("-l");
        return Minisign(arguments);
    }
    QString KeyId(const QString &name = QStringLiteral("release")) const
    {
        QFile file(KeyFile(name, ".pub"));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLatin1(file.readLine().trimmed()).section(QLatin1Char(' '), -1);
    }

    ReleasePolicy Policy(bool requireSignature = false) const
    {
        ReleasePolicy policy;
        policy.requireSignature = requireSignature;
        policy.keyFolders = {m_keys.path()};
        return policy;
    }

private:
    QString KeyFile(const QString &name, const char *suffix) const { return m_keyStore.filePath(name + QLatin1String(suffix)); }
    static bool Minisign(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("minisign"), arguments);
        process.closeWriteChannel();
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QTemporaryDir m_release;
    QTemporaryDir m_keyStore; // the release maker's
    QTemporaryDir m_keys;     // the bench PC's trusted keys
};
