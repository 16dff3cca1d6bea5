/*
 * Writes small sample releases into temporary folders, reads them back through Release::Read and
 * compares the resulting value with what was put on disk. Qt Test runs the private slots as tests;
 * a slot ending in _data fills a table first, and its namesake then runs once per row, fetching
 * the columns by name. The class has no fields, so tests pass nothing to each other. A test that
 * needs files makes its own QTemporaryDir, which deletes the folder when the test returns.
 */
#include <QtTest>

#include "release/Release.h"
#include "tests/support/SampleRelease.h"

#include <QTemporaryDir>

// A release read from its folder: spellings as on disk, sizes, descriptor,
// the files for a chosen image, and the serial road's name rule.
class TestRelease : public QObject
{
    Q_OBJECT

private slots:
    void readsSpellingsAndSizes_data()
    {
        QTest::addColumn<QString>("updateFolder");
        QTest::addColumn<SampleRelease::Files>("files");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QStringList>("onDisk"); // below the release folder, in check order
        QTest::addColumn<QList<int>>("sizes");   // gui, app, digi_zf, frac_n, newvers

        // Lengths of 1 to 5 bytes follow the check order, so a size taken from the wrong file, or
        // put in the wrong place, fails the comparison.
        const SampleRelease::Files plain{{"gui.znc", "g"},
                                         {"app_sw.bin", "aa"},
                                         {"fpga/digi_zf.hex", "ddd"},
                                         {"fpga/frac_n.hex", "ffff"},
                                         {"newvers", "nnnnn"}};
        QTest::newRow("as an update expects it")
            << "Update" << plain << "app_sw.bin"
            << QStringList{"Update/gui.znc", "Update/app_sw.bin", "Update/fpga/digi_zf.hex", "Update/fpga/frac_n.hex",
                           "Update/newvers"}
            << QList<int>{1, 2, 3, 4, 5};
        // FRAC_N.HEX exists but holds nothing. Its size 0 must not be taken for a missing file:
        // the release is still complete, and NewVers after it still counts 5.
        const SampleRelease::Files mixed{{"GUI.ZNC", "g"},
                                         {"App_H3.BIN", "aa"},
                                         {"FPGA/Digi_ZF.hex", "ddd"},
                                         {"FPGA/FRAC_N.HEX", ""},
                                         {"NewVers", "nnnnn"}};
        // The image is asked for as app_H3.bin while the disk has App_H3.BIN. The lookup has to
        // ignore letter case, and the path has to keep the spelling of the disk.
        QTest::newRow("other letter case")
            << "UPDATE" << mixed << "app_H3.bin"
            << QStringList{"UPDATE/GUI.ZNC", "UPDATE/App_H3.BIN", "UPDATE/FPGA/Digi_ZF.hex",
                           "UPDATE/FPGA/FRAC_N.HEX", "UPDATE/NewVers"}
            << QList<int>{1, 2, 3, 0, 5};
    }
    void readsSpellingsAndSizes()
    {
        QFETCH(QString, updateFolder);
        QFETCH(SampleRelease::Files, files);
        QFETCH(QString, image);
        QFETCH(QStringList, onDisk);
        QFETCH(QList<int>, sizes);
        QTemporaryDir dir;
        // No package files are passed here, because the loop below puts them under the row's own
        // spelling of the update folder.
        QVERIFY(SampleRelease::Write(dir.path(), "4.2 \nRelease B\nMorvex\n", {}));
        for (const auto &[name, bytes] : files)
            QVERIFY(SampleRelease::Put(dir.path(), updateFolder + QLatin1Char('/') + name, bytes));

        const Release release = Release::Read(dir.path());
        QCOMPARE(release.Folder(), dir.path() + QLatin1Char('/'));
        QCOMPARE(release.UpdateDir(), dir.path() + QLatin1Char('/') + updateFolder + QLatin1Char('/'));
        // VersionLine keeps the blank at the end of the first line, and Version drops it: "4.2 "
        // becomes "4.2".
        QCOMPARE(release.VersionLine(), QStringLiteral("4.2 "));
        QCOMPARE(release.Version(), QStringLiteral("4.2"));
        QCOMPARE(release.ReleaseText(), QStringLiteral("Release B"));
        QCOMPARE(release.Model(), QStringLiteral("Morvex"));

        QVERIFY(release.CompleteFor(image));
        const QList<Release::File> found = release.FilesFor(image);
        // A failed QCOMPARE returns from the test, so with a wrong count the loop below never
        // indexes past the end of onDisk.
        QCOMPARE(found.size(), onDisk.size());
        for (qsizetype i = 0; i < found.size(); ++i) {
            QCOMPARE(found.at(i).name, Release::FileNames(image).at(i));
            QCOMPARE(found.at(i).path, dir.path() + QLatin1Char('/') + onDisk.at(i));
            QCOMPARE(int(found.at(i).size), sizes.at(i));
        }
        const Release::Sizes counted = release.SizesFor(image);
        // The extra parentheses keep the macro from reading the commas of the braced list as
        // separators between its own arguments.
        QCOMPARE((QList<int>{counted.gui, counted.app, counted.digiZf, counted.fracN, counted.newVers}), sizes);
        QCOMPARE(release.FileNamed(QStringLiteral("NEWVERS")).size, 5);
    }

    // The value holds every image present: the one a Start chooses later
    // is answered without a second reading.
    void holdsEveryImage()
    {
        QTemporaryDir dir;
        QVERIFY(SampleRelease::Write(dir.path(), "1.0\n", {{"gui.znc", "g"},
                                                            {"app_32.bin", "333"},
                                                            {"app_H3.bin", "hh"},
                                                            {"fpga/digi_zf.hex", "d"},
                                                            {"fpga/frac_n.hex", "f"},
                                                            {"newvers", "n"}}));
        const Release release = Release::Read(dir.path());
        // The folder is gone before the first question is asked, so the sizes below can come only
        // from what Read stored in the value.
        QVERIFY(QDir(dir.path()).removeRecursively());
        QCOMPARE(release.SizesFor(QStringLiteral("app_32.bin")).app, 3);
        QCOMPARE(release.SizesFor(QStringLiteral("app_H3.bin")).app, 2);
        // The sum is 1 + 2 + 1 + 1 + 1 = 6. The 3 bytes of app_32.bin stay out, since only the
        // chosen image counts.
        QCOMPARE(release.SizesFor(QStringLiteral("app_H3.bin")).Sum(), qint64(6));
        // Two other images are present, but neither stands in for the one asked for.
        QCOMPARE(release.MissingFor(QStringLiteral("app_sw.bin")), QStringLiteral("app_sw.bin"));
    }

    // A check stops at the first missing file: it is the one reported, and
    // the files after it count nothing.
    void missingFile_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QList<int>>("sizes"); // gui, app, digi_zf, frac_n, newvers
        // A null string means that nothing is removed, and it is also the expected answer: no file
        // is missing.
        QTest::newRow("none") << QString() << QList<int>{1, 2, 3, 4, 5};
        QTest::newRow("first") << "gui.znc" << QList<int>{0, 0, 0, 0, 0};
        // gui.znc is checked before the image and keeps its 1 byte. The three files after the
        // image count 0 although they are still on disk.
        QTest::newRow("image") << "app_sw.bin" << QList<int>{1, 0, 0, 0, 0};
        QTest::newRow("fpga") << "fpga/digi_zf.hex" << QList<int>{1, 2, 0, 0, 0};
        QTest::newRow("last") << "newvers" << QList<int>{1, 2, 3, 4, 0};
    }
    void missingFile()
    {
        QFETCH(QString, removed);
        QFETCH(QList<int>, sizes);
        QTemporaryDir dir;
        QVERIFY(SampleRelease::Write(dir.path(), "1.0\n", {{"gui.znc", "g"},
                                                            {"app_sw.bin", "aa"},
                                                            {"fpga/digi_zf.hex", "ddd"},
                                                            {"fpga/frac_n.hex", "ffff"},
                                                            {"newvers", "nnnnn"}}));
        // Without this guard the empty name would give the path of the Update folder itself, which
        // QFile::remove cannot delete, and the first row would fail.
        if (!removed.isEmpty())
            QVERIFY(QFile::remove(dir.filePath(QStringLiteral("Update/") + removed)));
        const Release release = Release::Read(dir.path());
        // The column serves twice, as the file to delete and as the name to be reported, so its
        // rows use the spelling that MissingFor returns, with "fpga/" in front where it applies.
        QCOMPARE(release.MissingFor(QStringLiteral("app_sw.bin")), removed);
        QCOMPARE(release.CompleteFor(QStringLiteral("app_sw.bin")), removed.isEmpty());
        const Release::Sizes counted = release.SizesFor(QStringLiteral("app_sw.bin"));
        QCOMPARE((QList<int>{counted.gui, counted.app, counted.digiZf, counted.fracN, counted.newVers}), sizes);
    }

    void missingDescriptor()
    {
        QTemporaryDir dir;
        // Nothing creates this subfolder. Read still returns a usable value, with no descriptor
        // lines and an empty version.
        const Release release = Release::Read(dir.filePath(QStringLiteral("nowhere")));
        QCOMPARE(release.DescriptorLines(), QStringList());
        QCOMPARE(release.Version(), QString());
        // The model is the third line of the descriptor; with no such line a default name takes
        // its place, unlike the version, which stays empty.
        QCOMPARE(release.Model(), QStringLiteral("Tavrin"));
        QCOMPARE(release.MissingFor(QStringLiteral("app_sw.bin")), QStringLiteral("gui.znc"));
    }

    void servedName_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("served");
        QTest::newRow("common file") << "gui.znc" << "gui.znc";
        QTest::newRow("upper case") << "GUI.ZNC" << "gui.znc";
        // The answer takes the package's own spelling with its capital H, so a plain lowering of
        // the requested name would not do.
        QTest::newRow("image spelled by the package") << "app_h3.bin" << "app_H3.bin";
        QTest::newRow("other images") << "APP_32.bin" << "app_32.bin";
        QTest::newRow("image sw") << "app_sw.bin" << "app_sw.bin";
        QTest::newRow("version file") << "NewVers" << "newvers";
        QTest::newRow("fpga file with its folder") << "FPGA/Frac_N.hex" << "fpga/frac_n.hex";
        // A bare name gains its folder, so both ways of asking lead to the same kind of path.
        QTest::newRow("fpga file without its folder") << "digi_zf.hex" << "fpga/digi_zf.hex";
        // A name that matches no release file comes back untouched, letter case and folder
        // included.
        QTest::newRow("unknown name as given") << "Other/Thing.BIN" << "Other/Thing.BIN";
        QTest::newRow("empty") << "" << "";
    }
    void servedName()
    {
        QFETCH(QString, requested);
        QFETCH(QString, served);
        QCOMPARE(Release::ServedName(requested), served);
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display. The moc include after
// it is needed because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRelease)
#include "tst_release.moc"
