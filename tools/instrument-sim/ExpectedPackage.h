#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

// The release the instrument should receive: a folder with "version.txt" and
// "Update/". Names are matched without regard to case ("NewVers" finds
// "newvers"), one path component at a time.
class ExpectedPackage
{
public:
    bool Load(const QString& folder, QString* error);
    bool IsLoaded() const { return !m_updateDir.isEmpty(); }
    // The content the instrument expects for a name as it asks for it
    // ("gui.znc", "fpga/digi_zf.hex"); nothing when the file is missing.
    std::optional<QByteArray> Expected(const QString& instrumentName) const;
    // The first line of version.txt, blanks around it removed: the firmware
    // the instrument runs after this release; "" when there is none.
    QString Version() const { return m_version; }

private:
    QString m_updateDir;
    QString m_version;
};
