#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// The update command as the instrument checks it: the road and the five file
// names, in the exact form the instrument expects.
class UpdateCommand
{
public:
    enum class Road { None, Serial, Lan };

    // Parses one command line; on failure returns false and says why.
    bool Parse(const QByteArray& line, QString* error);

    Road GetRoad() const { return m_road; }
    const QStringList& Files() const { return m_files; }
    QString AppImage() const { return m_files.value(1); }

    // The application image that fits a hardware-id reply: at least 5 gives
    // "app_H3.bin", 3 or 4 "app_32.bin", anything else "app_sw.bin".
    static QString ImageForHardware(const QString& hwidReply);

private:
    Road m_road = Road::None;
    QStringList m_files;
};
