#pragma once

#include "fileserver/CUser.h"

#include <QMutex>

// Holds the server's account; lookups from the session threads go through its lock.
class CAccountStore
{
public:
    CAccountStore() = default;
    virtual ~CAccountStore() = default;

    // Name compared without regard to letter case; on a match the name, password
    // and disabled flag are copied into out.
    bool FindAccount(const QString &name, CUser &out);

    // Replaces the stored account (configuration and tests).
    void SetAccount(const CUser &account);
    CUser GetAccount();

private:
    CUser m_account;
    QMutex m_lock;
};
