/*
 * Finds the key folders, loads the minisign public keys in them and looks a key up by its id. Load
 * goes through folders in the given order and files by name, and a file that fails leaves a
 * problem text instead of ending the load.
 */
#include "release/TrustedKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QStringList TrustedKeys::DefaultFolders()
{
    const QString override = qEnvironmentVariable("TAVRIN_TRUSTED_KEYS_DIRS");
    if (!override.isEmpty())
        return override.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // An unset or relative XDG_CONFIG_HOME falls back to ~/.config, so the folder never depends on
    // the working directory.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return {QStringLiteral("/etc/tavrin-update/trusted-keys"), config + QStringLiteral("/tavrin-update/trusted-keys")};
}

TrustedKeys TrustedKeys::Load(const QStringList &folders)
{
    TrustedKeys keys;
    for (const QString &folder : folders) {
        const QFileInfoList files =
            QDir(folder).entryInfoList({QStringLiteral("*.pub")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo &info : files) {
            QFile file(info.absoluteFilePath());
            QString error;
            std::optional<MinisignKey> key;
            // The extra byte read below lets an oversized file be told from one of exactly the
            // limit.
            if (!info.isFile() || !file.open(QIODevice::ReadOnly))
                error = QStringLiteral("it cannot be read");
            else
                key = MinisignKey::Parse(file.read(MinisignKey::kMaxFileBytes + 1), &error);
            if (key)
                keys.m_keys.append({*key, info.absoluteFilePath()});
            else
                keys.m_problems << QStringLiteral("%1: %2").arg(info.absoluteFilePath(), error);
        }
    }
    return keys;
}

// The first match wins, so earlier folders take precedence for equal ids. The pointer is good only
// while this object lives.
const TrustedKeys::Key *TrustedKeys::Find(const QByteArray &keyId) const
{
    for (const Key &key : m_keys) {
        if (key.key.KeyId() == keyId)
            return &key;
    }
    return nullptr;
}
