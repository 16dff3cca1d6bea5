#pragma once
#include "release/MinisignKey.h"

#include <QList>
#include <QString>
#include <QStringList>

// The minisign public keys a bench PC trusts: every "*.pub" file in
// /etc/tavrin-update/trusted-keys/ and $XDG_CONFIG_HOME/tavrin-update/trusted-keys/
// (~/.config when unset). TAVRIN_TRUSTED_KEYS_DIRS (folders separated by
// ':') replaces both; it is a test setting. A file that is no key is skipped
// and named in Problems().
class TrustedKeys
{
public:
    struct Key
    {
        MinisignKey key;
        QString file; // where it was read
    };

    static QStringList DefaultFolders();
    static TrustedKeys Load(const QStringList &folders);

    // The key with this id, or nullptr.
    const Key *Find(const QByteArray &keyId) const;
    const QList<Key> &Keys() const { return m_keys; }
    QStringList Problems() const { return m_problems; }

private:
    QList<Key> m_keys;
    QStringList m_problems;
};
