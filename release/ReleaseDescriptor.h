#pragma once
#include <QString>
#include <QStringList>

// The lines of a release's descriptor ("version.txt" in its base folder):
// version, free text, model name. At most three lines are read; a missing,
// unreadable or short file gives fewer (none when there is no such regular
// file). Each line is UTF-8 when valid, else Latin-1, cut at a NUL and at
// 255 characters.
QStringList ReadDescriptorLines(const QString &baseFolder);
