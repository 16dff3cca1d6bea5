/*
 * Runs Start on release packages that are altered, incompletely listed or unsigned, and checks
 * that the dialog stops before the instrument is contacted. Each data row gives a road, a kind of
 * damage and the expected box text. The test seals a fresh sample, spoils it, starts a simulator
 * that logs to a file in the package folder, and clicks Start. The verdict rests on the boxes
 * collected in m_boxes and on the text of that log.
 */
#include <QtTest>

#include "tests/e2e/LanFixture.h"
#include "release/ReleaseManifest.h"
#include "release/ReleaseVerification.h"
#include "tests/e2e/SimProcess.h"

#include <QTemporaryDir>

using namespace LanFixture;

// A damaged or unsigned release is refused at Start before the instrument
// hears anything: the simulator's log of what it received stays empty, on
// both roads, and the dialog shows why in an error box.
class TestReleaseRefused : public QObject
{
    Q_OBJECT

    QList<Box> m_boxes;

    // Hashes the files as they are now, so it has to run before any damage is done: sealing
    // afterwards would record the altered bytes and they would match.
    static void Seal(const QString &folder)
    {
        QList<ManifestEntry> entries;
        for (const QString &name : ReleaseManifest::ReleaseFileNames()) {
            const QString path = QDir(folder).filePath(name);
            // Release names that the folder does not hold are left out, so the manifest lists
            // nothing that is absent.
            if (QFileInfo(path).isFile())
                entries.append({name, HashReleaseFile(path)});
        }
        QFile file(QDir(folder).filePath(ReleaseManifest::FileName()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ReleaseManifest::Format(entries));
    }

    static void Append(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(bytes);
    }

    // Keeps each line that does not end in name, so the file stays on disk while its entry is
    // gone. Only the end of the line is compared: a longer name with the same ending would be
    // dropped too.
    static void DropFromManifest(const QString &folder, const QByteArray &name)
    {
        QFile file(QDir(folder).filePath(ReleaseManifest::FileName()));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray kept;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty() && !line.endsWith(name))
                kept += line + '\n';
        }
        // The read left the position at the end; shrinking to 0 also moves it back to the start,
        // so the kept lines replace the old text.
        QVERIFY(file.resize(0));
        file.write(kept);
    }

    // As the user does: a mouse click at the button's place in the window.
    static void ClickStart(CUpdateDlg &dlg)
    {
        // The click goes to the window and not to the button, so the button's centre is converted
        // to the dialog's coordinates. The native window must exist by then, which is why the
        // caller waits for it to be exposed.
        QWidget *button = dlg.Control(CUpdateDlg::IDOK);
        QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, {}, button->mapTo(&dlg, button->rect().center()));
    }

    // A log that cannot be opened reads as empty, which the refusal checks take as nothing heard.
    static QString Log(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    void refusedBeforeTheFirstCommand_data()
    {
        QTest::addColumn<bool>("lan");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        const QString damaged = QStringLiteral("The release is damaged: app_sw.bin does not match SHA256SUMS.\nCan't start update");
        QTest::newRow("serial, a damaged image") << false << "image" << damaged;
        QTest::newRow("LAN, a damaged image") << true << "image" << damaged;
        QTest::newRow("LAN, a file the manifest does not list")
            << true << "unlisted" << "The release is damaged: app_32.bin is not listed in SHA256SUMS.\nCan't start update";
        QTest::newRow("serial, a signature required and absent") << false << "require" << ReleaseCheck::UnsignedMessage();
        // The log's witness: a sealed release goes on to "*IDN?" (a Morvex then ends the Start).
        QTest::newRow("LAN, an intact sealed release is sent") << true << "none" << "DIALOG CIncompatibleDlg";
    }
    void refusedBeforeTheFirstCommand()
    {
        QFETCH(bool, lan);
        QFETCH(QString, damage);
        QFETCH(QString, message);

        QTemporaryDir package;
        QVERIFY(SimProcess::MakeSample(package.path(), 1000));
        Seal(package.path());
        if (damage == QLatin1String("image"))
            Append(package.filePath("Update/app_sw.bin"), "x");
        else if (damage == QLatin1String("unlisted"))
            DropFromManifest(package.path(), "app_32.bin");
        else if (damage == QLatin1String("require"))
            qputenv("TAVRIN_REQUIRE_SIGNATURE", "1");
        const QString log = package.filePath("sim.log");
        // Set only around the simulator's start, so that it does not linger into later rows.
        qputenv("TAVRIN_SIM_LOG", log.toLocal8Bit());
        SimProcess sim;
        const bool started = lan ? sim.StartTcp({"--package", package.path(), "--model", "Morvex"})
                                   : sim.Start({"--package", package.path()});
        qunsetenv("TAVRIN_SIM_LOG");
        QVERIFY(started);
        if (!lan)
            setenv("TAVRIN_COM1", sim.Pty().toLocal8Bit().constData(), 1);

        m_boxes.clear();
        auto dlg = MakeDialog(package.path(), FreePort(), m_boxes);
        qunsetenv("TAVRIN_REQUIRE_SIGNATURE"); // the engine has read it
        if (lan)
            ChooseLan(*dlg, "127.0.0.1", sim.TcpPort());
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        ClickStart(*dlg);

        // Serial asks about the 40 minutes first (answered Yes).
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes.size(), lan ? 1 : 2, 30000);
        QCOMPARE(m_boxes.last().text, message);
        QTRY_VERIFY(!dlg->IsStarting());
        QCOMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Close"));
        if (damage == QLatin1String("none")) {
            // The simulator writes its log from another process, so the line may appear a little
            // after the box.
            QTRY_VERIFY(Log(log).contains(QLatin1String("< *IDN?")));
            return;
        }
        QCOMPARE(m_boxes.last().icon, QMessageBox::Critical);
        // Nothing reached the instrument: no connection, no command, no request.
        const QString heard = Log(log);
        QVERIFY2(!heard.contains(QLatin1String("tcp: connection")), qPrintable(heard));
        QVERIFY2(!heard.contains(QLatin1String(" < ")), qPrintable(heard));
        QVERIFY2(!heard.contains(QLatin1String("serial")), qPrintable(heard));
    }
};

QTEST_MAIN(TestReleaseRefused)
#include "tst_release_refused.moc"
