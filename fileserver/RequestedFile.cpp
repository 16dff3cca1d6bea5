#include "fileserver/RequestedFile.h"

#include <mutex>

namespace {
std::mutex g_requestedFileLock;
QString g_strRequestedFile;
}

QString GetRequestedFile()
{
    std::lock_guard<std::mutex> lock(g_requestedFileLock);
    return OwnCopy(g_strRequestedFile);
}

void SetRequestedFile(const QString &name)
{
    QString stored = OwnCopy(name);
    std::lock_guard<std::mutex> lock(g_requestedFileLock);
    g_strRequestedFile.swap(stored); // the old text is freed after the lock, by this thread
}

QString OwnCopy(const QString &text)
{
    return QString(text.constData(), text.size());
}
