/*
 * Builds the default home path without creating the folder or checking it.
 */
#include "fileserver/CDirectory.h"

#include <QCoreApplication>
#include <QDir>

CDirectory::CDirectory()
    : m_localPath(DefaultHome())
{
}

QString CDirectory::DefaultHome()
{
    // applicationDirPath() needs a live application object; before one exists, the working
    // directory serves instead.
    const QString exeFolder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                           : QDir::currentPath();
    return QDir::cleanPath(exeFolder + QStringLiteral("/Update"));
}
