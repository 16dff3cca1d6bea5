/*
 * Runs the package check in-process through RunCheck, with memory buffers in place of standard
 * output and standard error, and compares the exit code, the text and the JSON events with what
 * was put on disk. QtTest calls init() before each test function and data row, so a test starts
 * from an empty temporary folder, which it fills through PutRelease or Put and then spoils where a
 * failure is wanted. In plain mode the report and the error line land in separate buffers; in JSON
 * mode problems are looked for among the events on the output side. plan() goes around RunCheck
 * and feeds Release, SelectAppImage and PlanEvent directly.
 */
#include <QtTest>

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <unistd.h>

#include "cli/commands/CheckCommand.h"
#include "cli/output/PlanEvent.h"
#include "tests/cli/CliTestSupport.h"
#include "cli/output/EventSink.h"
#include "cli/ExitCodes.h"
#include "release/PackageFiles.h"
#include "release/Release.h"

namespace {

struct Run
{
    // Starts at a value that no test expects, so a Run that was not filled in cannot pass for a
    // success.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The sink is made inside the call expression and so lasts until RunCheck has returned; the
// buffers are declared before it and outlive it, and are read only afterwards.
Run Check(const QString &folder, SinkMode mode = SinkMode::Plain)
{
    QBuffer out, err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    Run run;
    run.exitCode = RunCheck(folder, *MakeSink(mode, out, err));
    run.out = out.data();
    run.err = err.data();
    return run;
}

} // namespace

class TestCheckCommand : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Valid only after init() has run, as m_dir is null until then.
    QString Root() const { return m_dir->path(); }

private slots:
    void init()
    {
        // Assigning the new folder destroys the previous QTemporaryDir, which removes its files,
        // so nothing carries over from one data row to the next.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void completeRelease()
    {
        QVERIFY(CliTest::PutRelease(Root(), {QStringLiteral("app_sw.bin"), QStringLiteral("app_H3.bin")}));
        // PutRelease wrote "n" here. With "abc" instead, newvers must show 3 bytes and the same
        // digest as gui.znc, which has a known value to compare with.
        QVERIFY(CliTest::Put(Root(), QStringLiteral("Update/newvers"), "abc"));
        const Run run = Check(Root());
        QCOMPARE(run.exitCode, int(ExitUpdated));
        QCOMPARE(run.err, QByteArray());
        const QString out = QString::fromUtf8(run.out);
        QVERIFY2(out.contains(QStringLiteral("Model    Tavrin\n")), qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("Version  1.20\n")));
        QVERIFY(out.contains(QStringLiteral("Text     Release B\n")));
        QVERIFY(out.contains(QStringLiteral("File     gui.znc  3 bytes  sha256 ") + QLatin1String(CliTest::kSha256Abc)));
        QVERIFY(out.contains(QStringLiteral("File     newvers  3 bytes  sha256 ") + QLatin1String(CliTest::kSha256Abc)));
        QVERIFY(out.contains(QStringLiteral("File     fpga/frac_n.hex  4 bytes  sha256 ")));
        // An absent image is listed, yet the run still ends with exit 0: the other two images are
        // there, and a release does not need all three.
        QVERIFY(out.contains(QStringLiteral("File     app_32.bin  missing\n")));
        // The image rule of the package code, with what this release holds.
        QVERIFY(out.contains(QStringLiteral("Image    hardware id <= 2: app_sw.bin\n")));
        QVERIFY(out.contains(QStringLiteral("Image    hardware id 3-4: app_32.bin (not in this release)\n")));
        QVERIFY(out.contains(QStringLiteral("Image    hardware id >= 5: app_H3.bin\n")));
        QVERIFY(out.endsWith(QStringLiteral("Result: ok (exit 0)\n")));
        // -1 means that the report holds no control byte except line feeds, so no tab, carriage
        // return or escape sequence either.
        QCOMPARE(CliTest::FirstControl(run.out), -1);
    }

    // Packages are made on Windows: names in any letter case.
    void letterCaseIgnored()
    {
        // The CRLF endings matter too: the model line checked below must end right after "Tavrin",
        // with no carriage return left in it.
        QVERIFY(CliTest::Put(Root(), QStringLiteral("VERSION.TXT"), "1.20\r\nRelease B\r\nTavrin\r\n"));
        QVERIFY(CliTest::Put(Root(), QStringLiteral("UPDATE/GUI.ZNC"), "abc"));
        QVERIFY(CliTest::Put(Root(), QStringLiteral("UPDATE/NewVers"), "n"));
        QVERIFY(CliTest::Put(Root(), QStringLiteral("UPDATE/FPGA/Digi_ZF.HEX"), "d"));
        QVERIFY(CliTest::Put(Root(), QStringLiteral("UPDATE/FPGA/frac_n.hex"), "f"));
        QVERIFY(CliTest::Put(Root(), QStringLiteral("UPDATE/App_32.Bin"), "i"));
        const Run run = Check(Root());
        QCOMPARE(run.exitCode, int(ExitUpdated));
        // The report uses its own lower-case spelling, not the GUI.ZNC found on disk.
        QVERIFY(run.out.contains("File     gui.znc  3 bytes  sha256 " + QByteArray(CliTest::kSha256Abc)));
        QVERIFY(run.out.contains("Model    Tavrin\n"));
        QCOMPARE(run.err, QByteArray());
    }

    // A descriptor that cannot tell the model is a problem of the release;
    // no model is made up for it.
    void descriptorProblems_data()
    {
        QTest::addColumn<QByteArray>("content"); // "-": no version.txt at all
        QTest::addColumn<QString>("says");
        QTest::newRow("missing") << QByteArray("-") << "version.txt is missing";
        QTest::newRow("empty") << QByteArray() << "version.txt is empty";
        // The length is given because the bytes contain NULs, where a plain C string would end: 1
        // + 3 + 3 + 3 = 10. The literal is split after \x7f because the E of ELF is a hex digit
        // and would be read as part of the escape.
        QTest::newRow("binary") << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0", 10) << "version.txt is not text";
        // Counted by hand to reach past the NUL: 5 for "1.20\n", 7 for "Release", 1 for the NUL, 2
        // for "B\n" and 6 for "Tavrin" make 21.
        QTest::newRow("NUL in a line") << QByteArray("1.20\nRelease\0B\nTavrin\n", 21) << "version.txt is not text";
    }

    void descriptorProblems()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, says);
        QVERIFY(CliTest::PutRelease(Root()));
        QVERIFY(QFile::remove(Root() + QStringLiteral("/version.txt")));
        if (content != "-")
            QVERIFY(CliTest::Put(Root(), QStringLiteral("version.txt"), content));
        const Run run = Check(Root());
        QCOMPARE(run.exitCode, int(ExitUsage));
        QVERIFY2(run.err.startsWith("tavrin-update: the release is incomplete: " + says.toUtf8()), run.err.constData());
        QVERIFY2(run.out.contains("Model    -\n"), run.out.constData());
        // In the NUL row the third line does say Tavrin, but a descriptor that is rejected must
        // not lend any of its lines to the report.
        QVERIFY(!run.out.contains("Tavrin"));

        const Run json = Check(Root(), SinkMode::Json);
        const QJsonObject package = QJsonDocument::fromJson(json.out.split('\n').first()).object();
        QCOMPARE(package.value(QStringLiteral("event")).toString(), QStringLiteral("package"));
        // isNull() is false for a key that is absent, so this demands a "model" key that is
        // present and holds null.
        QVERIFY(package.value(QStringLiteral("model")).isNull());
    }

    // A 0-byte file is there and readable, but no firmware: a warning.
    void emptyFileWarns()
    {
        QVERIFY(CliTest::PutRelease(Root()));
        QVERIFY(CliTest::Put(Root(), QStringLiteral("Update/fpga/digi_zf.hex"), ""));
        QVERIFY(CliTest::Put(Root(), QStringLiteral("Update/newvers"), ""));
        const Run run = Check(Root());
        QCOMPARE(run.exitCode, int(ExitUpdated));
        // The names follow the order of the report, fpga/digi_zf.hex before newvers, and lack the
        // Update/ prefix used on disk.
        QVERIFY2(run.err.contains("warning: empty (0 bytes): fpga/digi_zf.hex, newvers\n"), run.err.constData());
        const Run json = Check(Root(), SinkMode::Json);
        // In JSON mode the warning is an event in the output stream, so it is looked for in out
        // and not in err.
        QVERIFY2(json.out.contains("\"level\":\"warning\"") && json.out.contains("empty (0 bytes)"), json.out.constData());
    }

    void incompleteRelease_data()
    {
        QTest::addColumn<QStringList>("remove");
        QTest::addColumn<QString>("says");
        // Removed in one order and reported in the other: the message keeps the order of the
        // check, whatever is missing.
        QTest::newRow("two files") << QStringList{QStringLiteral("Update/newvers"), QStringLiteral("Update/fpga/frac_n.hex")}
                                   << "missing fpga/frac_n.hex, newvers";
        // PutRelease writes app_sw.bin as the only image by default, so removing it leaves none,
        // and the message names all three candidates instead of one file.
        QTest::newRow("no image") << QStringList{QStringLiteral("Update/app_sw.bin")}
                                  << "missing an application image (app_sw.bin, app_32.bin, app_H3.bin)";
        QTest::newRow("no gui") << QStringList{QStringLiteral("Update/gui.znc")} << "missing gui.znc";
    }

    void incompleteRelease()
    {
        QFETCH(QStringList, remove);
        QFETCH(QString, says);
        QVERIFY(CliTest::PutRelease(Root()));
        for (const QString &file : remove)
            QVERIFY(QFile::remove(Root() + QLatin1Char('/') + file));
        const Run run = Check(Root());
        QCOMPARE(run.exitCode, int(ExitUsage));
        const QString err = QString::fromUtf8(run.err);
        // Several missing files still make a single line on standard error, counted by its line
        // feed.
        QCOMPARE(err.count(QLatin1Char('\n')), 1);
        QVERIFY2(err.startsWith(QStringLiteral("tavrin-update: the release is incomplete: ") + says), qPrintable(err));
        // The report still lists every file.
        QVERIFY(run.out.contains("File     newvers"));
        QVERIFY(run.out.endsWith("Result: bad input (exit 2)\n"));
    }

    void unreadableFile()
    {
        // Root passes the permission check, so the file would stay readable and the test would
        // fail for no reason of the command's.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        QVERIFY(CliTest::PutRelease(Root()));
        QFile gui(Root() + QStringLiteral("/Update/gui.znc"));
        // Clears every permission bit: the file still exists with its size, but cannot be opened
        // for reading.
        QVERIFY(gui.setPermissions(QFileDevice::Permissions()));
        const Run run = Check(Root());
        QCOMPARE(run.exitCode, int(ExitUsage));
        QVERIFY2(run.out.contains("File     gui.znc  unreadable\n"), run.out.constData());
        const Run json = Check(Root(), SinkMode::Json);
        // The checks in the loop run only for the gui.znc event; without this flag the test would
        // pass when no such event is written at all. The empty piece after the last line feed
        // parses to an empty object and is skipped.
        bool seen = false;
        for (const QByteArray &line : json.out.split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("name")).toString() != QLatin1String("gui.znc"))
                continue;
            seen = true;
            QVERIFY(object.value(QStringLiteral("size")).isNull());
            QVERIFY(object.value(QStringLiteral("sha256")).isNull());
        }
        QVERIFY(seen);
        QVERIFY(run.err.contains("unreadable gui.znc"));
    }

    void noRelease_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("says");
        QTest::newRow("no folder") << "absent" << "the folder does not exist";
        // Nothing is put into the folder that init() made, so it exists but has no Update folder
        // in it.
        QTest::newRow("no Update folder") << "" << "it holds no Update folder";
    }

    void noRelease()
    {
        QFETCH(QString, relative);
        QFETCH(QString, says);
        const Run run = Check(Root() + QLatin1Char('/') + relative);
        QCOMPARE(run.exitCode, int(ExitUsage));
        QVERIFY2(run.err.contains(says.toUtf8()), run.err.constData());
        QCOMPARE(run.err.count('\n'), 1);
    }

    // A dry run shows what the package check measured for the chosen image.
    void plan()
    {
        QVERIFY(CliTest::PutRelease(Root(), {QStringLiteral("app_32.bin")}));
        const Release release = Release::Read(Root());
        QString image;
        // Fills image as well as returning the command. Hardware id 4 falls in the range 3-4,
        // which takes app_32.bin, the one image this release holds.
        const QString command = SelectAppImage(QStringLiteral("4"), UpdateRoad::Lan, image);
        QVERIFY(release.CompleteFor(image));
        const CliEvent plan = PlanEvent(release, image, command);
        QCOMPARE(plan.model, QStringLiteral("Tavrin"));
        QCOMPARE(plan.image, QStringLiteral("app_32.bin"));
        QCOMPARE(plan.command, command);
        QStringList names;
        QList<qint64> sizes;
        for (const CliFile &file : plan.files) {
            names << file.name;
            sizes << file.size;
        }
        // The order is part of the check, with the chosen image second, right after gui.znc. The
        // extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(names, (QStringList{QStringLiteral("gui.znc"), QStringLiteral("app_32.bin"), QStringLiteral("fpga/digi_zf.hex"),
                                     QStringLiteral("fpga/frac_n.hex"), QStringLiteral("newvers")}));
        // In the order of the names: "abc" is 3, "image app_32.bin" is 6 + 10 = 16, "digi" and
        // "frac" are 4 each, and "n" is 1.
        QCOMPARE(sizes, (QList<qint64>{3, 16, 4, 4, 1}));
    }

    void json()
    {
        QVERIFY(CliTest::PutRelease(Root()));
        QVERIFY(QFile::remove(Root() + QStringLiteral("/Update/newvers")));
        const Run run = Check(Root(), SinkMode::Json);
        QCOMPARE(run.exitCode, int(ExitUsage));
        // Unlike plain mode, the problem is told in the error field of the result event, and
        // standard error stays empty.
        QCOMPARE(run.err, QByteArray());
        // Trimming drops the final line feed. Otherwise split() would give an empty last piece,
        // and the loop would end with an empty object in result.
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        QStringList events;
        QJsonObject gui, result;
        for (const QByteArray &line : lines) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            events << object.value(QStringLiteral("event")).toString();
            if (object.value(QStringLiteral("name")).toString() == QLatin1String("gui.znc"))
                gui = object;
            // Overwritten on each pass, so it ends up as the last line; the check on its event
            // name below thus proves that the result closes the stream.
            result = object;
        }
        QCOMPARE(events.first(), QStringLiteral("package"));
        // Seven names are reported whether present or not: gui.znc, newvers, two fpga files and
        // three images. Here newvers and two of the images are missing and still count.
        QCOMPARE(events.count(QStringLiteral("package_file")), 7);
        QCOMPARE(events.count(QStringLiteral("image_range")), 3);
        QCOMPARE(events.count(QStringLiteral("result")), 1);
        QCOMPARE(gui.value(QStringLiteral("sha256")).toString(), QLatin1String(CliTest::kSha256Abc));
        QCOMPARE(gui.value(QStringLiteral("size")).toInt(), 3);
        QCOMPARE(result.value(QStringLiteral("event")).toString(), QStringLiteral("result"));
        QCOMPARE(result.value(QStringLiteral("exit_code")).toInt(), 2);
        QVERIFY(result.value(QStringLiteral("error")).toString().contains(QStringLiteral("missing newvers")));
    }
};

// Starts a QCoreApplication only, so the test needs no display.
QTEST_GUILESS_MAIN(TestCheckCommand)
#include "tst_checkcommand.moc"
