/*
 * Serves one stored account by value, with each read and write made under the same mutex.
 */
#include "fileserver/CAccountStore.h"

#include <QMutexLocker>

bool CAccountStore::FindAccount(const QString &name, CUser &out)
{
    QMutexLocker lock(&m_lock);
    // On a name mismatch out is left as the caller passed it.
    if (name.compare(m_account.m_name, Qt::CaseInsensitive) != 0)
        return false;
    out = m_account;
    return true;
}

void CAccountStore::SetAccount(const CUser &account)
{
    QMutexLocker lock(&m_lock);
    m_account = account;
    m_account.m_home = account.m_home;
}

CUser CAccountStore::GetAccount()
{
    QMutexLocker lock(&m_lock);
    return CUser(m_account);
}
