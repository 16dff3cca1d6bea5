/*
 * Builds account records from environment settings with fallbacks. Copy construction takes the
 * home along, while assignment leaves the target's home untouched.
 */
#include "fileserver/CUser.h"

#include <QtGlobal>

CUser::CUser()
    : CUser(CDirectory())
{
}

CUser::CUser(const CDirectory &home)
    : m_name(DefaultName()), m_password(DefaultPassword()), m_home(home)
{
}

CUser::CUser(const CUser &other) = default;

CUser &CUser::operator=(const CUser &other)
{
    if (this != &other) {
        m_name = other.m_name;
        m_password = other.m_password;
        m_disabled = other.m_disabled;
    }
    return *this;
}

QString CUser::DefaultName()
{
    const QString value = qEnvironmentVariable("TAVRIN_FTP_USER");
    return value.isEmpty() ? QStringLiteral("vqx") : value;
}

QString CUser::DefaultPassword()
{
    // A variable that is set but empty yields an empty password; an empty user name falls back to
    // the default instead.
    return qEnvironmentVariableIsSet("TAVRIN_FTP_PASSWORD") ? qEnvironmentVariable("TAVRIN_FTP_PASSWORD")
                                                            : QStringLiteral("vqx");
}
