#include <QtTest>

#include "tests/e2e/LanFixture.h"
#include "tests/e2e/SimProcess.h"

#include <QStandardPaths>
#include <QTemporaryDir>

// The real program on a real X display (Xvfb), driven by a real pointer and
// keyboard (xdotool, through the X test extension): clicks at the controls'
// centres choose COM2 and LAN, the keys type the address and the port, and a
// click on Start runs a LAN update against the instrument simulator.
class TestMouseXvfb : public QObject
{
    Q_OBJECT

    QString m_xvfbPath;
    QString m_xdotoolPath;
    QProcess m_xvfb;
    QString m_display;

    // Runs xdotool on the test display; false (with its complaint) when it
    // does not succeed. Its standard output goes to output.
    bool XDoTool(const QStringList &arguments, QString *output = nullptr, int timeoutMs = 30000)
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        tool.setProcessEnvironment(env);
        tool.start(m_xdotoolPath, arguments);
        const bool ended = tool.waitForFinished(timeoutMs);
        if (!ended || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
            qWarning("xdotool %s: %s", qPrintable(arguments.join(' ')), tool.readAllStandardError().constData());
            if (!ended) {
                tool.kill();
                tool.waitForFinished(5000);
            }
            return false;
        }
        if (output)
            *output = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
        return true;
    }

private slots:
    void initTestCase()
    {
        m_xvfbPath = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        m_xdotoolPath = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (m_xvfbPath.isEmpty() || m_xdotoolPath.isEmpty())
            QSKIP("needs Xvfb and xdotool (scripts/install-deps.sh installs them)");
        // Xvfb picks a free display itself and writes its number to standard output.
        // Its complaints (fonts, keymaps) would fill an unread pipe and stop it.
        m_xvfb.setStandardErrorFile(QProcess::nullDevice());
        m_xvfb.start(m_xvfbPath, {"-displayfd", "1", "-screen", "0", "1024x900x24", "-nolisten", "tcp"});
        QVERIFY(m_xvfb.waitForStarted(10000));
        QByteArray number;
        while (!number.contains('\n') && m_xvfb.waitForReadyRead(20000))
            number += m_xvfb.readAllStandardOutput();
        QVERIFY2(number.trimmed().toInt() > 0 || number.trimmed() == "0", number.constData());
        m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }

    void cleanupTestCase()
    {
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            if (!m_xvfb.waitForFinished(10000))
                m_xvfb.kill();
            m_xvfb.waitForFinished(5000);
        }
    }

    void lanUpdateByMouseAndKeyboard()
    {
        QTemporaryDir folder;
        QVERIFY(SimProcess::MakeSample(folder.path(), 20000));
        const QString binary = folder.filePath("TavrinUpdate");
        QVERIFY(QFile::copy(QStringLiteral(TAVRIN_BINARY), binary));
        QFile::setPermissions(binary, QFile::permissions(binary) | QFile::ExeOwner);

        const int ftpPort = LanFixture::FreePort();
        SimProcess sim; // the operator's key press after the program's 6 s
        QVERIFY(sim.StartTcp({"--package", folder.path(), "--ftp-host", "127.0.0.1", "--ftp-port",
                              QString::number(ftpPort), "--key-delay", "7500"}));

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("TAVRIN_FTP_PORT", QString::number(ftpPort));
        // The keymap code of the X platform (libxkbcommon-x11) copies
        // unterminated strings with a length bound, valid but flagged by the
        // sanitizer's strict string checks; those stay on for our own code
        // in every other test.
        QString asan = env.value("ASAN_OPTIONS");
        env.insert("ASAN_OPTIONS", asan.replace("strict_string_checks=1", "strict_string_checks=0"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::SeparateChannels);
        const QString errors = folder.filePath("stderr.txt");
        program.setStandardErrorFile(errors);
        const auto errorText = [&errors] {
            QFile file(errors);
            return file.open(QIODevice::ReadOnly) ? file.readAll().right(4000) : QByteArray();
        };
        // Boxes are answered and printed; every other input comes from the pointer and the keys.
        program.start(binary, {"--test-answer", "yes", "--test-print-state"});
        QVERIFY(program.waitForStarted(10000));

        // The dialog's window on the display, and where its controls are.
        QString window;
        QVERIFY2(XDoTool({"search", "--sync", "--onlyvisible", "--name", "^Tavrin Update$"}, &window, 60000),
                 errorText().constData());
        window = window.section('\n', 0, 0);
        QHash<int, QPoint> centres;
        QString output;
        QTRY_VERIFY_WITH_TIMEOUT((output += QString::fromUtf8(program.readAllStandardOutput())).count("CONTROL ") >= 11, 30000);
        for (const QString &line : output.split('\n')) {
            const QStringList parts = line.split(' ');
            if (parts.size() == 4 && parts[0] == "CONTROL")
                centres.insert(parts[1].toInt(), QPoint(parts[2].toInt(), parts[3].toInt()));
        }
        const auto click = [&](int id) {
            const QPoint p = centres.value(id);
            return XDoTool({"mousemove", "--window", window, QString::number(p.x()), QString::number(p.y()), "click", "1"});
        };
        const auto keys = [&](const QStringList &arguments) { return XDoTool(arguments); };

        QVERIFY(click(CUpdateDlg::IDC_COM2));
        QVERIFY(click(CUpdateDlg::IDC_LAN));
        // Choosing LAN puts the focus into the address: type it right away.
        QVERIFY(keys({"type", "--delay", "20", "127.0.0.1"}));
        QVERIFY(click(CUpdateDlg::IDC_PORT));
        QVERIFY(keys({"key", "ctrl+a", "BackSpace"}));
        QVERIFY(keys({"type", "--delay", "20", QString::number(sim.TcpPort())}));
        QVERIFY(click(CUpdateDlg::IDOK));

        QTRY_VERIFY_WITH_TIMEOUT(sim.HasFinished(), 120000);
        QVERIFY2(sim.Output().contains("RESULT ok files=5/5"), qPrintable(sim.Output()));
        // The program may have ended while the simulator was awaited: then
        // waitForFinished would answer false at once.
        const bool ended = program.state() == QProcess::NotRunning || program.waitForFinished(60000);
        output += QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(ended, qPrintable(output));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0, errorText().constData());
        // The connection went to the address and port typed, COM2 and LAN were chosen.
        QVERIFY2(output.contains("127.0.0.1:" + QString::number(sim.TcpPort())), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("SETTINGS connection=1 com=1 baud=57600 port=%1").arg(sim.TcpPort())),
                 qPrintable(output));
        QVERIFY2(output.contains("BOX Update successful       "), qPrintable(output));
        QCOMPARE(output.count("BOX "), 1);
    }
};

QTEST_MAIN(TestMouseXvfb)
#include "tst_mouse_xvfb.moc"
