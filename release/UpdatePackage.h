#pragma once
#include <QString>
#include <QStringList>

#include "release/PackageFiles.h"

// The update package beside the program: the descriptor "version.txt" in the
// base folder and the five files in "Update/" (and "Update/fpga/"). Reads the
// descriptor, checks that the files are there and records their sizes. The
// dialog owns one and shows its texts; the workers use the sizes. Only reads.
class UpdatePackage
{
public:
    // baseFolder: where "version.txt" and "Update" lie (the binary's folder by default).
    explicit UpdatePackage(const QString &baseFolder = GetExeFolder());

    // Reads up to three descriptor lines (version, free text, model name).
    // A missing or short file leaves the values as they were; nothing is reported.
    void ReadVersionFile();

    // Looks for the five files, appImage as the application image, in their
    // fixed order and stops at the first one missing (returns false; sizes of
    // files found before it are updated, the others keep their values). When
    // all are there it stores the sizes and returns true; the total bar's
    // range is then 0 .. TotalSize(). The engine passes the image its run
    // has chosen; the check at opening looks for the default image.
    bool CheckPackage(const QString &appImage = DefaultAppImage());

    // The package's files below the Update folder in check order, with image
    // as the application image ("fpga/" names the FPGA subfolder).
    static QStringList FileNames(const QString &image);

    // Real path of a file below the Update folder, letter case ignored; "" when missing.
    QString FindFile(const QString &relativePath) const;

    // Size in bytes (low 32 bits, signed); 0 when the path is not a regular
    // file or cannot be opened.
    static qint32 QueryFileSize(const QString &path);

    QString BaseFolder() const { return m_strBaseFolder; } // ends in "/"
    QString UpdateDir() const;                             // real "Update" folder, ends in "/"

    QString Model() const { return m_strModel; }
    QString VersionText() const { return m_strVersion; }
    QString ReleaseText() const { return m_strRelease; }
    // The texts the main dialog shows.
    QString CaptionText() const { return m_strModel + QStringLiteral(" Update"); } // caption, label 1022
    QString FirmwareLabelText() const { return QStringLiteral("Firmware  V ") + m_strVersion; } // 1031
    QString ReleaseLabelText() const { return m_strRelease; } // 1033
    QString IpAddressLabelText() const { return QStringLiteral("IP Address (") + m_strModel + QLatin1Char(')'); } // 1010

    qint32 SizeGui() const { return m_nSizeGui; }
    qint32 SizeApp() const { return m_nSizeApp; }
    qint32 SizeDigiZf() const { return m_nSizeDigiZf; }
    qint32 SizeFracN() const { return m_nSizeFracN; }
    qint32 SizeNewVers() const { return m_nSizeNewVers; }
    // Sum of the five sizes, limited to int's range (the bar's range is an int).
    int TotalSize() const;

private:
    QString m_strBaseFolder;
    QString m_strModel = QStringLiteral("Tavrin");
    QString m_strVersion;
    QString m_strRelease;
    qint32 m_nSizeGui = 0;
    qint32 m_nSizeApp = 0;
    qint32 m_nSizeFracN = 0;
    qint32 m_nSizeDigiZf = 0;
    qint32 m_nSizeNewVers = 0;
};
