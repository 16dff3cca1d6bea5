#pragma once

#include "fileserver/CDirectory.h"

#include <QString>

// The server's one account: name, password, home and rights. Name and password
// come from the settings TAVRIN_FTP_USER / TAVRIN_FTP_PASSWORD (default "vqx").
class CUser
{
public:
    CUser();
    explicit CUser(const CDirectory &home);
    CUser(const CUser &other);

    // Copies name, password and the disabled flag; the home stays this record's own.
    CUser &operator=(const CUser &other);

    static QString DefaultName();
    static QString DefaultPassword();

    QString m_name;
    QString m_password;
    CDirectory m_home;
    bool m_disabled = false;
};
