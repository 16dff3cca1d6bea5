/*
 * Runs the command-line program as a child process and checks its exit code, stdout and stderr
 * when no terminal is attached. A fresh release folder is made before a test or data row runs, the
 * arguments go to a helper that starts the program and waits, and the test compares what was
 * captured. A refusal is expected as a single line, on stderr in plain form and on stdout with
 * --json. Code 2 stands for bad usage or a bad release, 3 for a device that is not there.
 */
#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <pty.h>
#include <unistd.h>

#include "tests/cli/CliTestSupport.h"

// The real tavrin-update, run as a script would: stdin and stdout are pipes.
class TestCliProcess : public QObject
{
    Q_OBJECT

    struct Run
    {
        // Stays -1 when the program could not be started or did not exit normally, so it matches
        // none of the codes the tests expect (0, 2 and 3).
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    // Needs no running event loop: the waitFor calls move the pipe data themselves, and the output
    // is read in one piece afterwards.
    static Run Start(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral(TAVRIN_CLI_BINARY), arguments);
        if (!process.waitForStarted())
            return {};
        // stdin stays an open pipe that never speaks: a program that waited
        // for an answer would hang here until the test's own time-out.
        process.waitForFinished(60000);
        Run run;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        process.kill();
        return run;
    }

    // init replaces this, and destroying the old QTemporaryDir deletes its folder. So the file
    // that checkOnAPipe removes is not missing for another test.
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(CliTest::PutRelease(m_dir->path()));
    }

    // The serial update asks before it starts; nobody can answer a pipe.
    void noTerminalNoYes_data()
    {
        QTest::addColumn<bool>("realDevice");
        QTest::newRow("absent device") << false;
        QTest::newRow("pseudo-terminal") << true;
    }

    void noTerminalNoYes()
    {
        QFETCH(bool, realDevice);
        int master = -1, slave = -1;
        char name[256] = {};
        // Opens a real terminal pair, so that one row names a device that exists. Both ends stay
        // open until the program has ended, because the device goes away with them.
        QCOMPARE(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        const QString device = realDevice ? QString::fromLocal8Bit(name) : m_dir->path() + QStringLiteral("/ttyNone");
        const Run run = Start({QStringLiteral("serial"), QStringLiteral("--port"), device,
                               QStringLiteral("--release"), m_dir->path()});
        ::close(master);
        ::close(slave);
        // Both rows expect 2, although an absent device ends with 3 in badInput, where --yes is
        // given. The missing --yes is thus reported ahead of the missing device.
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.startsWith("tavrin-update: ") && run.err.contains("--yes"), run.err.constData());
    }

    void noTerminalNoYesJson()
    {
        const Run run = Start({QStringLiteral("serial"), QStringLiteral("--port"), QStringLiteral("/dev/ttyS0"),
                               QStringLiteral("--json")});
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.out.count('\n'), 1);
        // The whole of stdout is parsed as one document. Text beside the object would fail the
        // parse and leave an empty object, which the comparisons below reject.
        const QJsonObject result = QJsonDocument::fromJson(run.out).object();
        QCOMPARE(result.value(QStringLiteral("event")).toString(), QStringLiteral("result"));
        QCOMPARE(result.value(QStringLiteral("exit_code")).toInt(), 2);
        QVERIFY(result.value(QStringLiteral("error")).toString().contains(QStringLiteral("--yes")));
    }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("says");
        QTest::newRow("no such device") << QStringList{QStringLiteral("serial"), QStringLiteral("--yes"), QStringLiteral("--port"), QStringLiteral("/dev/ttyNoSuchAdapter9")} << 3 << QByteArray("does not exist");
        QTest::newRow("not a terminal") << QStringList{QStringLiteral("serial"), QStringLiteral("--yes"), QStringLiteral("--port"), QStringLiteral("/dev/null")} << 2 << QByteArray("not a terminal");
        // The program's own binary serves as a regular file that is sure to exist.
        QTest::newRow("a file") << QStringList{QStringLiteral("serial"), QStringLiteral("--yes"), QStringLiteral("--port"), QStringLiteral(TAVRIN_CLI_BINARY)} << 2 << QByteArray("not a terminal");
        QTest::newRow("not IPv4") << QStringList{QStringLiteral("lan"), QStringLiteral("--host"), QStringLiteral("300.1.1.1")} << 2 << QByteArray("not an IPv4 address");
        QTest::newRow("port range") << QStringList{QStringLiteral("lan"), QStringLiteral("--host"), QStringLiteral("10.0.0.2"), QStringLiteral("--port"), QStringLiteral("70000")} << 2 << QByteArray("1024 to 65535");
        QTest::newRow("no release") << QStringList{QStringLiteral("lan"), QStringLiteral("--host"), QStringLiteral("10.0.0.2"), QStringLiteral("--release"), QStringLiteral("/nonexistent/release")} << 2 << QByteArray("no release at /nonexistent/release");
        QTest::newRow("conflict") << QStringList{QStringLiteral("check"), QStringLiteral("--yes")} << 2 << QByteArray("does not apply");
    }

    void badInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, says);
        // The rows cannot name the folder themselves, because QtTest fills the table before init
        // makes the folder for a row. A row with its own --release keeps it, and the check row
        // stays as written, so that its complaint is about --yes.
        if (!arguments.contains(QStringLiteral("--release")) && arguments.first() != QLatin1String("check"))
            arguments << QStringLiteral("--release") << m_dir->path();
        const Run run = Start(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.contains(says), run.err.constData());
    }

    void checkOnAPipe()
    {
        const Run complete = Start({QStringLiteral("check"), QStringLiteral("--release"), m_dir->path()});
        QCOMPARE(complete.exitCode, 0);
        QCOMPARE(complete.err, QByteArray());
        QVERIFY(complete.out.contains(QByteArray("sha256 ") + CliTest::kSha256Abc));
        QCOMPARE(CliTest::FirstControl(complete.out), -1);

        // The same folder is checked again with one file gone: the code goes from 0 to 2 and the
        // file is named relative to Update.
        QVERIFY(QFile::remove(m_dir->path() + QStringLiteral("/Update/fpga/digi_zf.hex")));
        const Run incomplete = Start({QStringLiteral("check"), QStringLiteral("--release"), m_dir->path()});
        QCOMPARE(incomplete.exitCode, 2);
        QVERIFY(incomplete.err.contains("missing fpga/digi_zf.hex"));
    }

    void helpListsExitCodes()
    {
        const Run run = Start({QStringLiteral("--help")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.contains("Exit status:"));
        QVERIFY(run.out.contains("130  interrupted"));
        const Run version = Start({QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        QVERIFY(version.out.startsWith("tavrin-update "));
    }
};

// Runs on QCoreApplication, so no display is needed. The .moc is included below because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCliProcess)
#include "tst_cliprocess.moc"
