#include "RequestedFile.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex g_requestedFileLock;
QString g_strRequestedFile;
}

QString GetRequestedFile()
{
    QMutexLocker lock(&g_requestedFileLock);
    return g_strRequestedFile;
}

void SetRequestedFile(const QString &name)
{
    QMutexLocker lock(&g_requestedFileLock);
    g_strRequestedFile = name;
}
