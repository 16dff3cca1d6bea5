#pragma once

#include <QString>

// g_strRequestedFile: the lower-cased argument of the latest RETR. Written by
// session threads, read and cleared by the LAN monitor; always copied whole
// under a lock.
QString GetRequestedFile();
void SetRequestedFile(const QString &name);

// A copy of text that shares no data with it. Names handed between threads
// through a lock are stored and returned as such copies, so that no reference
// count is shared between threads and each side frees only its own text.
QString OwnCopy(const QString &text);
