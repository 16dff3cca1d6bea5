#pragma once
#include "release/ReleaseDigests.h"

#include <QList>
#include <QString>
#include <QStringList>

// A release as read from its folder at one moment: the descriptor's lines
// and the package's files below "Update/" with their spelling on disk and
// sizes. It holds the common files and every application image present, so
// that the files for the image a Start chooses later need no second reading.
// A value: reading it again is the only way to see later changes on disk.
class Release
{
public:
    // One package file. name is the package's own spelling below the Update
    // folder ("gui.znc", "app_H3.bin", "fpga/frac_n.hex").
    struct File
    {
        QString name;
        QString path;    // the real path on disk, "" when the file is missing
        qint32 size = 0; // low 32 bits, signed; 0 when missing or not a readable regular file
    };

    // The five sizes the workers count with, for one application image.
    struct Sizes
    {
        int gui = 0;
        int app = 0;
        int newVers = 0;
        int digiZf = 0;
        int fracN = 0;

        qint64 Sum() const { return qint64(gui) + app + newVers + digiZf + fracN; }
    };

    Release() = default;

    // Reads baseFolder ("version.txt" and "Update/"), letter case ignored;
    // extraImage: an application image to hold besides the known ones.
    static Release Read(const QString &baseFolder, const QString &extraImage = QString());

    QString Folder() const { return m_folder; }       // ends in "/"
    QString UpdateDir() const { return m_updateDir; } // the real "Update" folder, ends in "/"

    // The descriptor's lines as read (at most three; fewer when short or missing).
    QStringList DescriptorLines() const { return m_lines; }
    QString VersionLine() const { return Line(0); }
    QString Version() const { return VersionLine().trimmed(); } // what the release installs
    QString ReleaseText() const { return Line(1); }
    QString Model() const; // "Tavrin" when the descriptor names none

    // The five files for image in check order (gui, image, digi_zf, frac_n, newvers).
    QList<File> FilesFor(const QString &image) const;
    // The first of them that is missing, "" when all are there.
    QString MissingFor(const QString &image) const;
    bool CompleteFor(const QString &image) const { return MissingFor(image).isEmpty(); }
    // The sizes for image as a package check leaves them: it stops at the
    // first missing file, so the files after it count 0.
    Sizes SizesFor(const QString &image) const;
    // A package file by name, letter case ignored (size 0, no path when unknown or missing).
    File FileNamed(const QString &name) const;

    // The release check's digests, when one has run for this value.
    void SetDigests(const ReleaseDigests &digests) { m_digests = digests; }
    const ReleaseDigests &Digests() const { return m_digests; }

    // The package's file names below the Update folder in check order, with
    // image as the application image ("fpga/" names the FPGA subfolder).
    static QStringList FileNames(const QString &image);

    // A name the serial road looks for in a request, and the file it serves.
    struct RequestName
    {
        QString lookFor;
        QString name;
    };
    // In the order a request is searched: of the images, the first found of
    // H3, 32 and sw is the one served.
    static const QList<RequestName> &RequestNames();
    // The package's spelling of a file the instrument names ("app_h3.bin" ->
    // "app_H3.bin", "FPGA/Frac_N.hex" -> "fpga/frac_n.hex"); unknown names as given.
    static QString ServedName(const QString &requested);

    // Size in bytes of the file at path (low 32 bits, signed); 0 when it is
    // not a regular file or cannot be opened.
    static qint32 FileSize(const QString &path);

private:
    QString Line(qsizetype index) const { return m_lines.value(index); }

    QString m_folder;
    QString m_updateDir;
    QStringList m_lines;
    QList<File> m_files; // the common files and every image present
    ReleaseDigests m_digests;
};
