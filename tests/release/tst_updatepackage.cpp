/*
 * Tests the descriptor version.txt with the texts made from it, the five package files with their
 * sizes and total, the lookup of names without regard to case, and the command text built from an
 * answer and a connection. A new temporary folder is set up before each test; Put and PutPackage
 * fill it and an UpdatePackage opened on it does the reading. Descriptor texts keep their defaults
 * until ReadVersionFile runs, and sizes are compared only after CheckPackage. The tests rely on a
 * Unix system with FIFOs, symbolic links and file names that may differ in case alone.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "session/UpdateTexts.h"
#include <unistd.h>

#include "release/UpdatePackage.h"

namespace {

// Writes a file below root, creating its folders.
void Put(const QString &root, const QString &relative, const QByteArray &bytes)
{
    const QString path = root + QLatin1Char('/') + relative;
    // A check that fails in this helper returns from Put only: the test is recorded as failed, but
    // its body runs on after the call.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    // WriteOnly truncates, so a second Put on the same path replaces the old content and size. The
    // file is closed when Put returns, before a package looks at it.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A package of the five files with the given sizes (gui, image, digi_zf, frac_n, newvers).
void PutPackage(const QString &root, const QString &image, const QList<int> &sizes)
{
    // The list is read by fixed index, so it must hold at least five entries.
    Put(root, QStringLiteral("Update/gui.znc"), QByteArray(sizes[0], 'g'));
    Put(root, QStringLiteral("Update/") + image, QByteArray(sizes[1], 'a'));
    Put(root, QStringLiteral("Update/fpga/digi_zf.hex"), QByteArray(sizes[2], 'd'));
    Put(root, QStringLiteral("Update/fpga/frac_n.hex"), QByteArray(sizes[3], 'f'));
    Put(root, QStringLiteral("Update/newvers"), QByteArray(sizes[4], 'n'));
}

// Returns the sizes in the order PutPackage takes them, so the list that built a package can also
// serve as the expected result.
QList<qint32> Sizes(const UpdatePackage &package)
{
    return {package.SizeGui(), package.SizeApp(), package.SizeDigiZf(), package.SizeFracN(),
            package.SizeNewVers()};
}

} // namespace

class TestUpdatePackage : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The path has no trailing slash, so callers add their own. It is good only until the next
    // init(), which deletes this folder with its content.
    QString Root() const { return m_dir->path(); }

private slots:
    void defaultImage()
    {
        QCOMPARE(DefaultAppImage(), QStringLiteral("app_sw.bin"));
    }

    // Qt Test calls this before each test function and again before each data row, so a file
    // written for one row is never found by the next.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void exeFolder()
    {
        QCOMPARE(GetExeFolder(), QCoreApplication::applicationDirPath() + QLatin1Char('/'));
        QCOMPARE(UpdatePackage().BaseFolder(), GetExeFolder());
        // A folder given without a trailing slash gets one, which lets file names be appended
        // directly.
        QCOMPARE(UpdatePackage(Root()).BaseFolder(), Root() + QLatin1Char('/'));
        // The temporary folder is still empty here, so this is the spelling used when no update
        // folder is found on disk.
        QCOMPARE(UpdatePackage(Root()).UpdateDir(), Root() + QStringLiteral("/Update/"));
    }

    void readVersionFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("model");
        const QString tavrin = QStringLiteral("Tavrin");
        QTest::newRow("three lines") << QByteArray("1.20\nRelease B\nMorvex\n") << "1.20" << "Release B" << "Morvex";
        QTest::newRow("CR LF") << QByteArray("1.20\r\nRelease B\r\nMorvex\r\n") << "1.20" << "Release B" << "Morvex";
        // The newline that ends the second line does not start an empty third one: the model
        // counts as absent and keeps its default.
        QTest::newRow("two lines") << QByteArray("1.20\nRelease B\n") << "1.20" << "Release B" << tavrin;
        QTest::newRow("four lines") << QByteArray("1.20\nRelease B\nMorvex\nOther\n") << "1.20" << "Release B" << "Morvex";
        // An empty line still holds its place, so the release becomes empty and the model is still
        // taken from the third line.
        QTest::newRow("empty second line") << QByteArray("1.20\n\nMorvex\n") << "1.20" << "" << "Morvex";
        QTest::newRow("no trailing newline") << QByteArray("1.20\nRelease B\nMorvex") << "1.20" << "Release B" << "Morvex";
        QTest::newRow("empty file") << QByteArray() << "" << "" << tavrin;
        // Blanks stay part of all three texts here, unlike in ReleaseVersion, which trims its
        // line.
        QTest::newRow("blanks kept") << QByteArray(" 1.20 \n R \nMorvex \n") << " 1.20 " << " R " << "Morvex ";
        // A line is cut to 255 characters and its other 9745 are dropped; they must not spill over
        // into the release text.
        QTest::newRow("10000-character line")
            << QByteArray(10000, 'x').append("\nRelease B\nMorvex\n") << QString(255, QLatin1Char('x'))
            << "Release B" << "Morvex";
        // One character over the limit: the 256th y is dropped together with the CR LF, and the
        // next line still starts at R.
        QTest::newRow("256-character line") << QByteArray(256, 'y').append("\r\nR\nM\n")
                                            << QString(255, QLatin1Char('y')) << "R" << "M";
        // Each line ends at its first NUL, so "zz" and "x" must vanish. The bytes ff, fe and e9
        // are not valid UTF-8 here and are expected as Latin-1 characters.
        static const char junk[] = "\x01\x02\xff\xfe\0zz\nR\0x\nM\xe9\n";
        // The size without the literal's own terminator keeps the NULs inside the data, where a
        // plain conversion from a C string would stop at the first one.
        QTest::newRow("binary junk") << QByteArray(junk, sizeof junk - 1)
                                     << QString::fromLatin1("\x01\x02\xff\xfe") << "R"
                                     << QString::fromLatin1("M\xe9");
        // The byte order mark is removed and the rest decoded as UTF-8, so c3 a9 becomes one
        // character. The literal is split because the hex escape would otherwise take the digits
        // of "1.20" as its own.
        QTest::newRow("UTF-8 with BOM") << QByteArray("\xef\xbb\xbf" "1.20\nRelease B\nM\xc3\xa9rvex\n")
                                        << "1.20" << "Release B" << QString::fromUtf8("M\xc3\xa9rvex");
    }

    void readVersionFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, version);
        QFETCH(QString, release);
        QFETCH(QString, model);
        // The descriptor lies in the base folder itself, beside Update and not in it.
        Put(Root(), QStringLiteral("version.txt"), content);
        UpdatePackage package(Root());
        package.ReadVersionFile();
        QCOMPARE(package.VersionText(), version);
        QCOMPARE(package.ReleaseText(), release);
        QCOMPARE(package.Model(), model);
        // The texts on display are composed from the values read: the model Morvex gives "Morvex
        // Update" and "IP Address (Morvex)", while an absent model gives the same texts with
        // Tavrin.
        QCOMPARE(package.CaptionText(), model + QStringLiteral(" Update"));
        QCOMPARE(package.FirmwareLabelText(), QStringLiteral("Firmware  V ") + version);
        QCOMPARE(package.ReleaseLabelText(), release);
        QCOMPARE(package.IpAddressLabelText(), QStringLiteral("IP Address (") + model + QLatin1Char(')'));
    }

    void missingDescriptorKeepsDefaults()
    {
        // Nothing has been written to the folder, so ReadVersionFile finds no descriptor and must
        // leave the model at Tavrin and the other texts empty.
        UpdatePackage package(Root());
        package.ReadVersionFile();
        QCOMPARE(package.CaptionText(), QStringLiteral("Tavrin Update"));
        QCOMPARE(package.IpAddressLabelText(), QStringLiteral("IP Address (Tavrin)"));
        QCOMPARE(package.FirmwareLabelText(), QStringLiteral("Firmware  V "));
        QCOMPARE(package.ReleaseLabelText(), QString());
    }

    void descriptorFoundWithoutRegardToCase()
    {
        Put(Root(), QStringLiteral("VERSION.TXT"), "2.0\nB\nMorvex\n");
        UpdatePackage package(Root());
        package.ReadVersionFile();
        QCOMPARE(package.Model(), QStringLiteral("Morvex"));
    }

    void descriptorThatIsNoFile()
    {
        // A folder, and a FIFO nobody writes to (opening it would block).
        QVERIFY(QDir(Root()).mkdir(QStringLiteral("version.txt")));
        UpdatePackage package(Root());
        package.ReadVersionFile();
        QCOMPARE(package.Model(), QStringLiteral("Tavrin"));

        // A second folder is needed because the name version.txt is already taken by a directory
        // in the first.
        QTemporaryDir other;
        const QByteArray fifo = QFile::encodeName(other.path() + QStringLiteral("/version.txt"));
        // Opening a FIFO for reading normally waits for a writer, so code that opened it without
        // looking at its type would hang this test instead of failing it.
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        UpdatePackage fifoPackage(other.path());
        fifoPackage.ReadVersionFile();
        QCOMPARE(fifoPackage.Model(), QStringLiteral("Tavrin"));
        QCOMPARE(UpdatePackage::QueryFileSize(QFile::decodeName(fifo)), 0);
    }

    void randomJunkDescriptor()
    {
        QByteArray junk(3 << 20, '\0');
        // The fixed seed yields the same bytes in each run, so a failure can be repeated.
        QRandomGenerator generator(42);
        // The generator fills whole 32-bit words; 3 << 20 bytes is a multiple of four, so no byte
        // at the end is left at zero.
        generator.fillRange(reinterpret_cast<quint32 *>(junk.data()), junk.size() / 4);
        Put(Root(), QStringLiteral("version.txt"), junk);
        UpdatePackage package(Root());
        package.ReadVersionFile();
        // Only the limit of 255 characters is checked, as the texts themselves depend on where
        // newlines and NULs happen to fall in the junk.
        QVERIFY(package.VersionText().size() <= 255);
        QVERIFY(package.ReleaseText().size() <= 255);
        QVERIFY(package.Model().size() <= 255);
    }

    void fullPackageSetsSizesAndRange()
    {
        PutPackage(Root(), QStringLiteral("app_sw.bin"), {10, 20, 30, 40, 50});
        UpdatePackage package(Root());
        QVERIFY(package.CheckPackage());
        QCOMPARE(Sizes(package), (QList<qint32>{10, 20, 30, 40, 50}));
        QCOMPARE(package.TotalSize(), 150); // the total bar's range
    }

    void filesFoundWithoutRegardToCase()
    {
        // Folder and file names all differ in case from those PutPackage writes, and the contents
        // are 1 to 5 bytes long so that a mixed-up file shows in the sizes.
        Put(Root(), QStringLiteral("update/GUI.ZNC"), "1");
        Put(Root(), QStringLiteral("update/App_SW.bin"), "22");
        Put(Root(), QStringLiteral("update/FPGA/Digi_ZF.hex"), "333");
        Put(Root(), QStringLiteral("update/FPGA/FRAC_N.HEX"), "4444");
        Put(Root(), QStringLiteral("update/NewVers"), "55555");
        UpdatePackage package(Root());
        QVERIFY(package.CheckPackage());
        QCOMPARE(Sizes(package), (QList<qint32>{1, 2, 3, 4, 5}));
        // After the check the folder is reported as it is spelled on disk, not as "Update".
        QCOMPARE(package.UpdateDir(), Root() + QStringLiteral("/update/"));
    }

    void imageChosenAtStartIsChecked()
    {
        PutPackage(Root(), QStringLiteral("app_H3.bin"), {1, 2, 3, 4, 5});
        UpdatePackage package(Root());
        QVERIFY(!package.CheckPackage()); // at opening the check looks for app_sw.bin
        QCOMPARE(UpdateTexts::FileNotFound(), QStringLiteral("File not found!\nCan't start update"));
        QString image;
        // The answer 5 selects app_H3.bin and hands the name back through the last argument. That
        // name must reach CheckPackage, which otherwise looks for app_sw.bin.
        SelectAppImage(QStringLiteral("5"), UpdateRoad::Serial, image);
        QVERIFY(package.CheckPackage(image));
        QCOMPARE(package.SizeApp(), 2);
        // A failed check does not spoil the object: the next call with an image that exists
        // succeeds again.
        QVERIFY(!package.CheckPackage(QStringLiteral("app_32.bin")));
        QVERIFY(package.CheckPackage(QStringLiteral("app_H3.bin")));
    }

    void missingFileStopsTheCheck()
    {
        PutPackage(Root(), QStringLiteral("app_sw.bin"), {10, 20, 30, 40, 50});
        UpdatePackage package(Root());
        QVERIFY(package.CheckPackage());

        // Every file changes size; the first one missing stops the check.
        PutPackage(Root(), QStringLiteral("app_sw.bin"), {11, 21, 31, 41, 51});
        QVERIFY(QFile::remove(Root() + QStringLiteral("/Update/fpga/digi_zf.hex")));
        QVERIFY(!package.CheckPackage());
        // Files are looked at in the order gui, image, digi_zf, frac_n, newvers. The first two
        // have their new sizes 11 and 21; from the missing digi_zf on, the values 30, 40 and 50 of
        // the earlier check remain.
        QCOMPARE(Sizes(package), (QList<qint32>{11, 21, 30, 40, 50}));

        QVERIFY(QFile::remove(Root() + QStringLiteral("/Update/gui.znc")));
        // Restores the whole package with new sizes, digi_zf included, so that gui.znc, removed
        // again below, is the only file missing.
        PutPackage(Root(), QStringLiteral("app_sw.bin"), {12, 22, 32, 42, 52});
        QVERIFY(QFile::remove(Root() + QStringLiteral("/Update/gui.znc")));
        QVERIFY(!package.CheckPackage());
        QCOMPARE(Sizes(package), (QList<qint32>{11, 21, 30, 40, 50})); // nothing else looked at
    }

    void presentButUnreadableCountsAsZero()
    {
        PutPackage(Root(), QStringLiteral("app_sw.bin"), {10, 20, 30, 40, 50});
        const QString update = Root() + QStringLiteral("/Update/");
        // newvers is a folder, gui.znc a dangling link, frac_n.hex a FIFO.
        QVERIFY(QFile::remove(update + QStringLiteral("newvers")));
        QVERIFY(QDir(update).mkdir(QStringLiteral("newvers")));
        QVERIFY(QFile::remove(update + QStringLiteral("gui.znc")));
        // The link's target does not exist. QFile::exists follows links and would call gui.znc
        // absent, yet the check must count it as present with size 0.
        QVERIFY(QFile::link(update + QStringLiteral("nowhere"), update + QStringLiteral("gui.znc")));
        QVERIFY(QFile::remove(update + QStringLiteral("fpga/frac_n.hex")));
        QCOMPARE(::mkfifo(QFile::encodeName(update + QStringLiteral("fpga/frac_n.hex")).constData(), 0600), 0);
        UpdatePackage package(Root());
        QVERIFY(package.CheckPackage());
        // Only the image and digi_zf are regular files, so the check succeeds with a total of 0 +
        // 20 + 30 + 0 + 0 = 50.
        QCOMPARE(Sizes(package), (QList<qint32>{0, 20, 30, 0, 0}));
        QCOMPARE(package.TotalSize(), 50);
    }

    void fileWithoutReadPermission()
    {
        if (::geteuid() == 0)
            QSKIP("root reads files without read permission");
        const QString path = Root() + QStringLiteral("/locked.bin");
        Put(Root(), QStringLiteral("locked.bin"), "12345");
        // An empty set of flags takes away all permissions, the owner's too. The file exists with
        // 5 bytes, but its size is reported as 0 because it can't be read.
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        QCOMPARE(UpdatePackage::QueryFileSize(path), 0);
    }

    void queryFileSize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint32>("reported");
        QTest::newRow("empty") << qint64(0) << 0;
        QTest::newRow("small") << qint64(12345) << 12345;
        QTest::newRow("2 GiB - 1") << qint64(0x7fffffff) << qint32(0x7fffffff);
        // The size is reported as its low 32 bits, read as a signed number: 2147483748 -
        // 4294967296 = -2147483548. In the next row only the 7 above 4 GiB is left.
        QTest::newRow("2 GiB + 100") << qint64(0x80000064) << qint32(-2147483548);
        QTest::newRow("4 GiB + 7") << qint64(0x100000007) << 7;
    }

    void queryFileSize()
    {
        QFETCH(qint64, size);
        QFETCH(qint32, reported);
        const QString path = Root() + QStringLiteral("/big.bin");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (!file.resize(size)) // sparse: takes no disk space
            QSKIP("the file system refuses a sparse file of this size");
        file.close();
        QCOMPARE(UpdatePackage::QueryFileSize(path), reported);
        // A missing file gives 0 just as an empty one does, so the size alone can't tell them
        // apart.
        QCOMPARE(UpdatePackage::QueryFileSize(path + QStringLiteral(".missing")), 0);
    }

    void totalIsLimitedToTheBarsRange()
    {
        PutPackage(Root(), QStringLiteral("app_sw.bin"), {10, 20, 30, 40, 50});
        QFile big(Root() + QStringLiteral("/Update/gui.znc"));
        QVERIFY(big.open(QIODevice::ReadWrite));
        // With gui.znc at 2147483647 bytes, the other four files add 140 more, which a signed
        // 32-bit sum can't hold. The total must stop at the maximum and not wrap to a negative
        // number.
        if (!big.resize(0x7fffffff))
            QSKIP("the file system refuses a sparse file of this size");
        big.close();
        UpdatePackage package(Root());
        QVERIFY(package.CheckPackage());
        QCOMPARE(package.TotalSize(), 0x7fffffff);
    }

    void findFileNoCase()
    {
        Put(Root(), QStringLiteral("Update/newvers"), "a");
        // Both spellings must exist side by side, which takes a file system that tells upper from
        // lower case.
        Put(Root(), QStringLiteral("Update/NewVers"), "b");
        Put(Root(), QStringLiteral("Update/fpga/Frac_N.hex"), "c");
        const QString update = Root() + QStringLiteral("/Update");
        QCOMPARE(FindFileNoCase(Root(), QStringLiteral("Update/newvers")), update + QStringLiteral("/newvers"));
        QCOMPARE(FindFileNoCase(Root(), QStringLiteral("Update/NewVers")), update + QStringLiteral("/NewVers"));
        // Neither name matches exactly, so one has to be picked by a fixed rule: NewVers is
        // expected, which sorts before newvers by character code.
        QCOMPARE(FindFileNoCase(Root(), QStringLiteral("UPDATE/NEWVERS")), update + QStringLiteral("/NewVers"));
        QCOMPARE(FindFileNoCase(update, QStringLiteral("fpga/frac_n.hex")), update + QStringLiteral("/fpga/Frac_N.hex"));
        // A backslash separates folders like a slash does, and a slash at the end of the base
        // folder is not doubled in the result.
        QCOMPARE(FindFileNoCase(update + QLatin1Char('/'), QStringLiteral("FPGA\\FRAC_N.HEX")),
                 update + QStringLiteral("/fpga/Frac_N.hex"));
        // Empty parts, from a leading or a doubled slash, are skipped; the path stays relative to
        // the base folder.
        QCOMPARE(FindFileNoCase(update, QStringLiteral("/fpga//frac_n.hex")), update + QStringLiteral("/fpga/Frac_N.hex"));
        QCOMPARE(FindFileNoCase(Root(), QStringLiteral("Update/fpga")), update + QStringLiteral("/fpga"));
        QCOMPARE(FindFileNoCase(Root(), QStringLiteral("Update/missing")), QString());
        QCOMPARE(FindFileNoCase(Root(), QStringLiteral("Update/newvers/x")), QString()); // a file is no folder
        // A part ".." is refused even where the path would lead back into the same folder, while
        // "." is merely skipped.
        QCOMPARE(FindFileNoCase(update, QStringLiteral("../Update/newvers")), QString());
        QCOMPARE(FindFileNoCase(update, QStringLiteral("fpga/../newvers")), QString());
        QCOMPARE(FindFileNoCase(update, QStringLiteral("./newvers")), update + QStringLiteral("/newvers"));
        // A path that names nothing gives an empty result, not the base folder.
        QCOMPARE(FindFileNoCase(update, QString()), QString());
        QCOMPARE(FindFileNoCase(update, QStringLiteral("/")), QString());
        QCOMPARE(FindFileNoCase(Root() + QStringLiteral("/absent"), QStringLiteral("newvers")), QString());
    }

    void selectAppImage_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("image");
        const QString h3 = QStringLiteral("app_H3.bin");
        const QString a32 = QStringLiteral("app_32.bin");
        const QString sw = QStringLiteral("app_sw.bin");
        // Numbers from 5 up select app_H3.bin, 3 and 4 select app_32.bin, and lower numbers or
        // text without a leading number fall back to app_sw.bin.
        QTest::newRow("5") << "5" << h3;
        QTest::newRow("7") << "7" << h3;
        QTest::newRow("12") << "12" << h3;
        QTest::newRow("3") << "3" << a32;
        QTest::newRow("4") << "4" << a32;
        QTest::newRow("2") << "2" << sw;
        QTest::newRow("0") << "0" << sw;
        QTest::newRow("-1") << "-1" << sw;
        QTest::newRow("empty") << "" << sw;
        QTest::newRow("abc") << "abc" << sw;
        QTest::newRow("blank 4") << " 4" << a32;
        // Reading stops at the first character that is no digit, so "4a" counts as 4, whereas "a5"
        // below has no number at its start.
        QTest::newRow("4a") << "4a" << a32;
        QTest::newRow("tab and plus") << "\t+3" << a32;
        QTest::newRow("quoted with CR LF") << "\"5\"\r\n" << h3;
        QTest::newRow("sign alone") << "-" << sw;
        QTest::newRow("letter first") << "a5" << sw;
        // The number does not fit into 64 bits. It must still count as a large one and not wrap
        // round to some other image; the row after it checks the same for the negative side.
        QTest::newRow("huge") << "99999999999999999999" << h3;
        QTest::newRow("huge negative") << "-99999999999999999999" << sw;
    }

    void selectAppImage()
    {
        QFETCH(QString, answer);
        QFETCH(QString, image);
        // The marker shows that each call really sets the image; without resetting it, the second
        // call could pass on the value left by the first.
        QString chosen = QStringLiteral("unset");
        const QString serial = SelectAppImage(answer, UpdateRoad::Serial, chosen);
        QCOMPARE(chosen, image);
        chosen = QStringLiteral("unset");
        const QString lan = SelectAppImage(answer, UpdateRoad::Lan, chosen);
        QCOMPARE(chosen, image);
        QVERIFY(serial.contains(image));
        QVERIFY(lan.contains(image));
    }

    void updateCommandsByteForByte_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("lan");
        QTest::addColumn<QByteArray>("command");
        // The connection changes only the word RS232 or FTP and the answer only the image name.
        // The other file names, their order, the quotes and the blanks are the same in all rows.
        QTest::newRow("H3 serial") << "5" << false << QByteArray("SERVICE:UPDATE RS232, \"gui.znc\", \"app_H3.bin\", \"NewVers\", \"fpga/digi_zf.hex\", \"fpga/frac_n.hex\"");
        QTest::newRow("H3 LAN") << "5" << true << QByteArray("SERVICE:UPDATE FTP, \"gui.znc\", \"app_H3.bin\", \"NewVers\", \"fpga/digi_zf.hex\", \"fpga/frac_n.hex\"");
        QTest::newRow("32 serial") << "3" << false << QByteArray("SERVICE:UPDATE RS232, \"gui.znc\", \"app_32.bin\", \"NewVers\", \"fpga/digi_zf.hex\", \"fpga/frac_n.hex\"");
        QTest::newRow("32 LAN") << "4" << true << QByteArray("SERVICE:UPDATE FTP, \"gui.znc\", \"app_32.bin\", \"NewVers\", \"fpga/digi_zf.hex\", \"fpga/frac_n.hex\"");
        QTest::newRow("sw serial") << "2" << false << QByteArray("SERVICE:UPDATE RS232, \"gui.znc\", \"app_sw.bin\", \"NewVers\", \"fpga/digi_zf.hex\", \"fpga/frac_n.hex\"");
        QTest::newRow("sw LAN") << "x" << true << QByteArray("SERVICE:UPDATE FTP, \"gui.znc\", \"app_sw.bin\", \"NewVers\", \"fpga/digi_zf.hex\", \"fpga/frac_n.hex\"");
    }

    void updateCommandsByteForByte()
    {
        QFETCH(QString, answer);
        QFETCH(bool, lan);
        QFETCH(QByteArray, command);
        QString image;
        // The text is compared as Latin-1 bytes, so a changed blank or letter case fails the row.
        QCOMPARE(SelectAppImage(answer, lan ? UpdateRoad::Lan : UpdateRoad::Serial, image).toLatin1(), command);
    }
};

// This main creates an application object, which applicationDirPath() in exeFolder needs.
QTEST_MAIN(TestUpdatePackage)
#include "tst_updatepackage.moc"
