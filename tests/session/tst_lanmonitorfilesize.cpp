/*
 * Checks how a file size is looked up from a requested name inside a package folder. A small tree
 * is built once in a temporary folder, and the tests then only read it. The table rows pair a
 * requested name with the size expected, and zero is the answer for an empty file as well as for a
 * name that yields no file.
 */
#include <QtTest>

#include "session/LanMonitorFileSize.h"

// Served names arrive lower-cased; the package on disk may be spelled otherwise.
class TestLanMonitorFileSize : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The folders must exist before the writes, since opening a QFile for writing does not
        // create its parent folders.
        QVERIFY(m_root.isValid());
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("Update/FPGA")));
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("Update/empty_dir")));
        Write(QStringLiteral("Update/GUI.ZNC"), 10);
        Write(QStringLiteral("Update/FPGA/Digi_ZF.hex"), 7);
        Write(QStringLiteral("Update/NewVers"), 3);
        Write(QStringLiteral("Update/Mixed.bin"), 4);
        Write(QStringLiteral("Update/mixed.bin"), 6);
        Write(QStringLiteral("Update/empty.bin"), 0);
        Write(QStringLiteral("secret.txt"), 5);
    }

    void query_data()
    {
        // Sizes differ between files so that the number tells which one matched: "mixed.bin" must
        // give 6, not the 4 of "Mixed.bin". Both ".." rows name files that exist, with 5 and 10
        // bytes, so their 0 means the path was refused, not that nothing was there.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::newRow("other case") << QStringLiteral("gui.znc") << 10;
        QTest::newRow("other case in a subfolder") << QStringLiteral("fpga/digi_zf.hex") << 7;
        QTest::newRow("backslash separator") << QStringLiteral("fpga\\digi_zf.hex") << 7;
        QTest::newRow("leading slash") << QStringLiteral("/gui.znc") << 10;
        QTest::newRow("dot component") << QStringLiteral("./fpga/./digi_zf.hex") << 7;
        QTest::newRow("exact spelling first") << QStringLiteral("mixed.bin") << 6;
        QTest::newRow("empty file") << QStringLiteral("empty.bin") << 0;
        QTest::newRow("missing file") << QStringLiteral("frac_n.hex") << 0;
        QTest::newRow("missing folder") << QStringLiteral("nope/digi_zf.hex") << 0;
        QTest::newRow("a folder") << QStringLiteral("fpga") << 0;
        QTest::newRow("empty name") << QString() << 0;
        QTest::newRow("outside the folder") << QStringLiteral("../secret.txt") << 0;
        QTest::newRow("back out and in") << QStringLiteral("fpga/../gui.znc") << 0;
    }
    void query()
    {
        QFETCH(QString, name);
        QFETCH(int, size);
        QCOMPARE(LanMonitorFileSize::Query(m_root.filePath(QStringLiteral("Update")), name), size);
    }

    void missingFolder()
    {
        QCOMPARE(LanMonitorFileSize::Query(m_root.filePath(QStringLiteral("NoSuchFolder")), QStringLiteral("gui.znc")), 0);
    }

private:
    void Write(const QString &relative, int size)
    {
        // The file closes when this goes out of scope, which flushes the bytes before a size is
        // queried.
        QFile file(m_root.filePath(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(size, 'x')), qint64(size));
    }

    QTemporaryDir m_root;
};

QTEST_GUILESS_MAIN(TestLanMonitorFileSize)
#include "tst_lanmonitorfilesize.moc"
