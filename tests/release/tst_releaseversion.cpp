/*
 * Checks that the version text of a release folder is the trimmed first line of its version.txt,
 * and that it is empty when there is no such line, file or folder. Each data row is turned into a
 * fresh temporary folder, which ReleaseVersion then reads by its path.
 */
#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include "release/ReleaseVersion.h"

class TestReleaseVersion : public QObject
{
    Q_OBJECT

private slots:
    void firstLine_data()
    {
        QTest::addColumn<QString>("fileName"); // empty: no descriptor at all
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("version");
        QTest::newRow("three lines, CR LF") << "version.txt" << QByteArray("1.50\r\nRelease text\r\nTavrin\r\n") << "1.50";
        QTest::newRow("one line without end") << "version.txt" << QByteArray("V1.50") << "V1.50";
        QTest::newRow("blanks around") << "version.txt" << QByteArray("  1.50 \t\nx\n") << "1.50";
        QTest::newRow("name in upper case") << "VERSION.TXT" << QByteArray("2.0\n") << "2.0";
        QTest::newRow("empty first line") << "version.txt" << QByteArray("\n1.50\n") << "";
        QTest::newRow("empty file") << "version.txt" << QByteArray() << "";
        QTest::newRow("no descriptor") << "" << QByteArray() << "";
        // The explicit length of 12 carries the bytes behind the NUL into the array. Without it
        // the array would end at "1.5" and the row would prove nothing.
        QTest::newRow("cut at NUL") << "version.txt" << QByteArray("1.5\0garbage\n", 12) << "1.5";
    }

    void firstLine()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (!fileName.isEmpty()) {
            // The file object lives in this block only, so its content is flushed and closed
            // before ReleaseVersion reads the folder.
            QFile file(dir.filePath(fileName));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
        }
        QTEST(ReleaseVersion(dir.path()), "version");
    }

    void missingFolder()
    {
        QTemporaryDir dir;
        QCOMPARE(ReleaseVersion(dir.filePath(QStringLiteral("nowhere"))), QString());
    }
};

QTEST_APPLESS_MAIN(TestReleaseVersion)
#include "tst_releaseversion.moc"
