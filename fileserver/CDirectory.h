#pragma once

#include <QString>

// The account's home folder and its rights.
class CDirectory
{
public:
    CDirectory();

    // The Update folder beside the executable ("/" separators, no trailing "/").
    static QString DefaultHome();

    QString m_localPath;
    bool m_canDownload = true;
    bool m_canUpload = false;
    bool m_canRename = false;
    bool m_canDelete = false;
    bool m_canMakeDir = false;
    bool m_isHome = true;
};
