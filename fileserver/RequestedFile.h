#pragma once

#include <QString>

// g_strRequestedFile: the lower-cased argument of the latest RETR. Written by
// session threads, read and cleared by the LAN monitor; always copied whole
// under a lock.
QString GetRequestedFile();
void SetRequestedFile(const QString &name);
