/*
 * Drives the release check through a child process and reads back its JSON events and plain text.
 * The tests build a small release in a temporary folder, seal, sign or damage it as the case asks,
 * then compare the exit code, the reported states and the file named. The refused updates also run
 * against a simulated instrument on a pseudo-terminal, whose log shows whether anything reached
 * it. Order matters when a release is prepared: the manifest comes before the signature, and
 * damage comes after the manifest.
 */
#include <QtTest>

#include "tests/cli/CliRun.h"
#include "tests/support/ReleaseFixture.h"
#include "tests/e2e/SimProcess.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace CliTest;

// The release check on the command line, through the real binary: seal
// writes the manifest, check reports it and its signer, and an update of a
// damaged or unsigned release ends with exit 2 before the instrument hears
// anything.
class TestCliRelease : public QObject
{
    Q_OBJECT

    QTemporaryDir m_state;

    // XDG_STATE_HOME points into the test's own temporary folder, which keeps the program's state
    // out of the user's home. The extra settings are inserted last, so they replace inherited ones
    // of the same name.
    int Run(const QStringList &arguments, QByteArray &out, QByteArray &err,
            const QList<QPair<QString, QString>> &environment = {})
    {
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_state.path());
        for (const auto &setting : environment)
            env.insert(setting.first, setting.second);
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(TAVRIN_CLI_BINARY), arguments);
        return RunToEnd(cli, 60000, out, err);
    }

    // Gives the first event of that name, or an empty object if there is none. A missing key reads
    // as undefined, for which isNull() is false, so an isNull() check on the result also proves
    // that the event was there and carried the key.
    static QJsonObject Event(const QByteArray &out, const QString &name)
    {
        for (const QJsonObject &event : JsonEvents(out)) {
            if (event.value(QStringLiteral("event")).toString() == name)
                return event;
        }
        return {};
    }

private slots:
    void sealThenCheckSigned()
    {
        ReleaseFixture release;
        // The changed case lets the check below tell the name found on disk from a name spelled in
        // the program.
        QVERIFY(QFile::rename(release.Path("Update/newvers"), release.Path("Update/NewVers")));
        QByteArray out, err;
        QCOMPARE(Run({"seal", release.Folder()}, out, err), 0);
        const QByteArray manifest = release.Read("SHA256SUMS");
        // The names as on disk, forward slashes, relative to the release.
        QVERIFY2(manifest.contains("  Update/NewVers\n"), manifest.constData());
        QVERIFY(manifest.contains("  Update/fpga/frac_n.hex\n"));
        // A manifest line is the file's hash, two spaces, the name and a newline; version.txt
        // comes first. Six newlines therefore mean six files listed.
        QVERIFY(manifest.startsWith(HashReleaseFile(release.Path("version.txt")).toLatin1() + "  version.txt\n"));
        QCOMPARE(manifest.count('\n'), 6);

        // Sealing has to come before signing, since the signature covers the bytes of SHA256SUMS.
        // A manifest changed later no longer fits its signature, as the "invalid signature" row
        // below shows.
        QVERIFY(release.MakeKey());
        QVERIFY(release.Trust());
        QVERIFY(release.Sign(QStringLiteral("Tavrin 1.50 release")));
        const QList<QPair<QString, QString>> keys{{"TAVRIN_TRUSTED_KEYS_DIRS", release.KeyFolder()}};
        QCOMPARE(Run({"check", "--release", release.Folder(), "--json", "--require-signature"}, out, err, keys), 0);
        const QJsonObject event = Event(out, QStringLiteral("manifest"));
        QCOMPARE(event.value("manifest").toString(), QStringLiteral("ok"));
        // This is the hash of the manifest file itself, not of an image.
        QCOMPARE(event.value("sha256").toString(), HashReleaseFile(release.Path("SHA256SUMS")));
        QCOMPARE(event.value("signature").toString(), QStringLiteral("valid"));
        QCOMPARE(event.value("key_id").toString(), release.KeyId());
        QCOMPARE(event.value("comment").toString(), QStringLiteral("Tavrin 1.50 release"));
        QVERIFY(event.value("file").isNull());

        QCOMPARE(Run({"check", "--release", release.Folder()}, out, err, keys), 0);
        QVERIFY2(out.contains("Manifest ok  sha256 "), out.constData());
        QVERIFY(out.contains(QStringLiteral("Signature valid  key %1  \"Tavrin 1.50 release\"").arg(release.KeyId()).toUtf8()));
    }

    void checkStates_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QString>("file");
        // A release without a manifest passes with code 0; the next row differs by
        // --require-signature alone and ends with 2.
        QTest::newRow("no manifest") << "none" << 0 << "absent" << "absent" << "";
        QTest::newRow("no manifest, signature required") << "require" << 2 << "absent" << "absent" << "";
        // The signature stays valid because it covers the manifest, which was not touched; the
        // image no longer matches its line there.
        QTest::newRow("damaged file") << "flip" << 2 << "damaged" << "valid" << "gui.znc";
        // A signature by a key that is not trusted fails even without --require-signature,
        // although no signature at all passes in the first row.
        QTest::newRow("untrusted signature") << "untrusted" << 2 << "ok" << "untrusted" << "SHA256SUMS.minisig";
        QTest::newRow("invalid signature") << "invalid" << 2 << "ok" << "invalid" << "SHA256SUMS.minisig";
    }
    void checkStates()
    {
        QFETCH(QString, damage);
        QFETCH(int, exitCode);
        QFETCH(QString, manifest);
        QFETCH(QString, signature);
        QFETCH(QString, file);
        ReleaseFixture release;
        QStringList arguments{"check", "--release", release.Folder(), "--json"};
        if (damage == QLatin1String("require"))
            arguments << "--require-signature";
        if (damage != QLatin1String("none") && damage != QLatin1String("require")) {
            release.Seal();
            QVERIFY(release.MakeKey());
            QVERIFY(release.Sign(QStringLiteral("c")));
        }
        if (damage == QLatin1String("flip")) {
            QVERIFY(release.Trust());
            release.FlipBit("Update/gui.znc", -1);
        } else if (damage == QLatin1String("invalid")) {
            QVERIFY(release.Trust());
            // Adds a line to the manifest after it was signed. The first 66 characters are the 64
            // hex digits of a SHA-256 and two spaces, so with a name behind them the new line is
            // well formed. The manifest still counts as ok and the signature is what fails.
            release.Write("SHA256SUMS", release.Read("SHA256SUMS") + release.Read("SHA256SUMS").left(66) + "Update/app_H3.bin\n");
        }
        QByteArray out, err;
        QCOMPARE(Run(arguments, out, err, {{"TAVRIN_TRUSTED_KEYS_DIRS", release.KeyFolder()}}), exitCode);
        const QJsonObject event = Event(out, QStringLiteral("manifest"));
        QCOMPARE(event.value("manifest").toString(), manifest);
        QCOMPARE(event.value("signature").toString(), signature);
        QCOMPARE(event.value("file").toString(), file);
        const QJsonObject result = Event(out, QStringLiteral("result"));
        // The error must be null when the code is 0 and must hold something otherwise.
        QCOMPARE(result.value("error").isNull(), exitCode == 0);
    }

    // The update refuses before the serial line is opened: the simulator hears nothing.
    void updateRefused_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("damaged image") << QStringList{} << "flip"
                                       << "The release is damaged: app_sw.bin does not match SHA256SUMS.\nCan't start update";
        // A dry run gets the same refusal as a real update, so --dry-run does not skip the release
        // check.
        QTest::newRow("dry run of a damaged image") << QStringList{"--dry-run"} << "flip"
                                                    << "The release is damaged: app_sw.bin does not match SHA256SUMS.\nCan't start update";
        QTest::newRow("unsigned, --require-signature") << QStringList{"--require-signature"} << "none"
                                                       << ReleaseCheck::UnsignedMessage();
    }
    void updateRefused()
    {
        QFETCH(QStringList, extra);
        QFETCH(QString, damage);
        QFETCH(QString, message);
        QTemporaryDir package;
        QVERIFY(SimProcess::MakeSample(package.path(), 1000));
        if (damage == QLatin1String("flip")) {
            QList<ManifestEntry> entries;
            // Names that the sample does not contain are left out of the manifest, so the appended
            // byte is the one difference the check can find.
            for (const QString &name : ReleaseManifest::ReleaseFileNames()) {
                if (QFile::exists(package.filePath(name)))
                    entries.append({name, HashReleaseFile(package.filePath(name))});
            }
            QFile manifest(package.filePath("SHA256SUMS"));
            QVERIFY(manifest.open(QIODevice::WriteOnly));
            manifest.write(ReleaseManifest::Format(entries));
            manifest.close();
            // Written after the hashes were taken. The file is closed at the end of this block,
            // which flushes the byte before the program reads the image.
            QFile image(package.filePath("Update/app_sw.bin"));
            QVERIFY(image.open(QIODevice::Append));
            image.write("!");
        }
        const QString log = package.filePath("sim.log");
        // The simulator inherits this variable when it starts. It is removed right after, because
        // Run copies this process's environment for the program, and before QVERIFY, which would
        // leave the function on a failed start.
        qputenv("TAVRIN_SIM_LOG", log.toLocal8Bit());
        SimProcess sim;
        const bool started = sim.Start({"--package", package.path()});
        qunsetenv("TAVRIN_SIM_LOG");
        QVERIFY(started);

        QByteArray out, err;
        const int code = Run(QStringList{"serial", "--port", sim.Pty(), "--yes", "--json", "--release", package.path()} + extra,
                             out, err);
        QCOMPARE(code, 2);
        const QJsonObject shown = Event(out, QStringLiteral("message"));
        QCOMPARE(shown.value("text").toString(), message);
        QCOMPARE(shown.value("level").toString(), QStringLiteral("error"));
        const QJsonObject result = Event(out, QStringLiteral("result"));
        QCOMPARE(result.value("exit_code").toInt(), 2);
        QCOMPARE(result.value("error").toString(), message);
        // An empty object means that no connected event was sent at all.
        QVERIFY(Event(out, QStringLiteral("connected")).isEmpty());
        // The transcript says why, with the refusal.
        const QString transcript = Slurp(result.value("transcript").toString());
        QVERIFY2(transcript.contains("RESULT  release refused"), qPrintable(transcript));
        QFile heard(log);
        // The log has to exist and open, or the search below would pass for want of a log.
        QVERIFY(heard.open(QIODevice::ReadOnly));
        const QByteArray simLog = heard.readAll();
        QVERIFY2(!simLog.contains("serial") && !simLog.contains(" < "), simLog.constData());
    }
};

// Guiless, so the test runs without a display; the .moc below belongs to the class defined in this
// file.
QTEST_GUILESS_MAIN(TestCliRelease)
#include "tst_clirelease.moc"
