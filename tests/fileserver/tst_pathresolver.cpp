// The path resolver of a session on its own, with rights the built-in
// account does not have: the fence holds for every operation, also for
// paths the system would read differently (a NUL) and for links that lead
// nowhere yet.
#include "fileserver/CPathResolver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Builds a small folder tree with links that lead out of the home, back into it, to nothing and to
// themselves, then asks the resolver for one path per row. The account has the upload, rename,
// delete and create rights, so a denial in the table comes from where the path leads. Each row
// names the kind of lookup, the operation, the path and the expected result. The lookups change
// nothing on disk, so the rows can run in any order.
class TestPathResolver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lookups_data();
    void lookups();

private:
    QTemporaryDir m_dir;
};

void TestPathResolver::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString root = m_dir.path();
    QVERIFY(QDir(root).mkpath("Update/fpga"));
    // One file inside the home and one beside it, which serves as the target of a link out.
    for (const QString &name : {QStringLiteral("Update/newvers"), QStringLiteral("secret.txt")}) {
        QFile file(root + '/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // QFile::link takes the target first and the name of the link second.
    QVERIFY(QFile::link(root + "/secret.txt", root + "/Update/link_out"));
    QVERIFY(QFile::link(root, root + "/Update/dir_out"));
    // The target does not exist yet, but writing through the link would create it outside the
    // home.
    QVERIFY(QFile::link(root + "/nothing.txt", root + "/Update/dangling_out"));
    QVERIFY(QFile::link(root + "/Update", root + "/Update/fpga/up"));
    QVERIFY(QFile::link(root + "/Update/loop", root + "/Update/loop"));
}

void TestPathResolver::lookups_data()
{
    QTest::addColumn<bool>("file");
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("result");
    // QString keeps a NUL as an ordinary character, while a system call would stop there and read
    // "link_out".
    const QChar nul(u'\0');
    QTest::newRow("file in the home") << true << int(AccessDownload) << "newvers" << int(PathOk);
    QTest::newRow("file link out") << true << int(AccessDownload) << "link_out" << int(PathAccessDenied);
    QTest::newRow("file link out behind a NUL")
        << true << int(AccessDownload) << QString("link_out" + QString(nul)) << int(PathAccessDenied);
    QTest::newRow("folder link out behind a NUL")
        << false << int(AccessList) << QString("dir_out" + QString(nul)) << int(PathAccessDenied);
    QTest::newRow("folder in the home") << false << int(AccessList) << "fpga" << int(PathOk);
    // An upload may name a file that does not exist, so the result is PathOk.
    QTest::newRow("upload of a new file") << true << int(AccessUpload) << "fpga/new.bin" << int(PathOk);
    QTest::newRow("upload through a link out to nothing")
        << true << int(AccessUpload) << "dangling_out" << int(PathAccessDenied);
    // ".." names a folder, never a file: refused before the home's parent is looked at.
    QTest::newRow("upload to the parent of a link back to the home")
        << true << int(AccessUpload) << "fpga/up/.." << int(PathFileNotFound);
    // "fpga/up" leads to the home, so the path ends at "x" in the home itself, inside the fence.
    QTest::newRow("upload through a link back to the home") << true << int(AccessUpload) << "fpga/up/x" << int(PathOk);
    // A loop has no final target that could be shown to lie inside the home, so the expected
    // answer is a denial.
    QTest::newRow("upload through a link loop") << true << int(AccessUpload) << "loop" << int(PathAccessDenied);
    // 300 characters are more than common file systems allow in a name. The link out must still
    // decide the result, not the failed lookup of the name.
    QTest::newRow("overlong name behind a folder link out")
        << false << int(AccessCreateDir) << QString("dir_out/" + QString(300, 'x')) << int(PathAccessDenied);
    // PathNotFound is the good outcome for a new folder: the place is inside the fence and still
    // free.
    QTest::newRow("new folder") << false << int(AccessCreateDir) << "fpga/new" << int(PathNotFound);
    QTest::newRow("new folder behind a folder link out")
        << false << int(AccessCreateDir) << "dir_out/new" << int(PathAccessDenied);
}

void TestPathResolver::lookups()
{
    QFETCH(bool, file);
    QFETCH(int, op);
    QFETCH(QString, path);
    QFETCH(int, result);
    CDirectory home;
    home.m_localPath = m_dir.path() + "/Update";
    home.m_canUpload = home.m_canRename = home.m_canDelete = home.m_canMakeDir = true;
    const CUser account(home);
    const QString cwd = QStringLiteral("/");
    const CPathResolver resolver(account, cwd);
    QString local;
    // The flag picks the file or the folder lookup. The local path they fill in is not compared,
    // just the result.
    const PathResult found = file ? resolver.GetLocalFilePath(path, AccessOp(op), local)
                                  : resolver.GetLocalDirPath(path, AccessOp(op), local);
    QCOMPARE(int(found), result);
}

// Needs no window system: the resolver works on files alone.
QTEST_GUILESS_MAIN(TestPathResolver)
#include "tst_pathresolver.moc"
