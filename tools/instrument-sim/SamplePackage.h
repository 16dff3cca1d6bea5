#pragma once
#include <QByteArray>
#include <QString>

// Writes a small release package for demos and tests: "version.txt" and
// "Update/" with deterministic pseudo-random files of assorted sizes (one of
// them a whole number of 0x400 blocks).
class SamplePackage
{
public:
    static bool Write(const QString& folder, qint64 baseSize, QString* error);
    // The same bytes for the same name and size, different for other names.
    static QByteArray Content(const QString& name, qint64 size);
};
