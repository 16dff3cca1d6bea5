/*
 * Builds sample releases, seals and signs them, damages some, and checks what VerifyRelease says
 * about each. A ReleaseFixture holds one release together with its key and its policy, and the
 * tests that verify a release make their own. The order matters: Seal writes SHA256SUMS, Sign then
 * signs it with the key from MakeKey, and damage comes last so that it is not sealed in. The
 * outcome is read from ReleaseCheck, where ok, message and file give the verdict and digests holds
 * the details behind it.
 */
#include <QtTest>

#include "tests/support/ReleaseFixture.h"
#include "release/ReleaseVerification.h"

// The release check against files made by the real minisign tool: a signed
// release passes and names its signer; one bit flipped anywhere is refused
// with a message that names what is wrong.
class TestReleaseCheck : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot before the tests and runs none of them if it fails, so a missing
    // tool gives one clear message in place of many failed signings.
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty())
            QFAIL("minisign is not installed (scripts/install-deps.sh installs it)");
    }

    void noManifestChangesNothing()
    {
        ReleaseFixture release;
        // The fixture has not been sealed, so there is no SHA256SUMS to compare with. The default
        // policy accepts that, and the files are still hashed.
        const ReleaseCheck check = VerifyRelease(release.Folder(), release.Policy());
        QVERIFY(check.ok);
        QCOMPARE(check.digests.manifest, ReleaseDigests::Manifest::Absent);
        QCOMPARE(check.digests.signature, ReleaseDigests::Signature::Absent);
        // Every file read once: the digests are there for the transcript.
        QCOMPARE(check.digests.PackageDigest(QStringLiteral("gui.znc")), HashReleaseFile(release.Path("Update/gui.znc")));
        // Digests are looked up by a path relative to the Update folder, so version.txt, one level
        // higher, is reached through "../".
        QCOMPARE(check.digests.PackageDigest(QStringLiteral("../version.txt")), HashReleaseFile(release.Path("version.txt")));
        QCOMPARE(check.digests.sha256.size(), 6);
    }

    void signedReleasePasses_data()
    {
        QTest::addColumn<bool>("legacy");
        // The two forms differ in what is signed: the prehashed one signs a hash of the manifest,
        // the legacy one the manifest's own bytes. Verification has to tell them apart.
        QTest::newRow("prehashed (minisign's default)") << false;
        QTest::newRow("legacy (minisign -l)") << true;
    }
    void signedReleasePasses()
    {
        QFETCH(bool, legacy);
        ReleaseFixture release;
        release.Seal();
        QVERIFY(release.MakeKey());
        QVERIFY(release.Trust());
        QVERIFY(release.Sign(QStringLiteral("Tavrin 1.50, built by the release bench"), legacy));
        // This policy demands a signature, so the release could not pass here merely because a
        // signature went unnoticed.
        const ReleaseCheck check = VerifyRelease(release.Folder(), release.Policy(true));
        QVERIFY2(check.ok, qPrintable(check.message));
        QCOMPARE(check.digests.manifest, ReleaseDigests::Manifest::Ok);
        QCOMPARE(check.digests.signature, ReleaseDigests::Signature::Valid);
        QCOMPARE(check.digests.keyId, release.KeyId());
        QCOMPARE(check.digests.trustedComment, QStringLiteral("Tavrin 1.50, built by the release bench"));
        QCOMPARE(check.digests.manifestSha256, HashReleaseFile(release.Path("SHA256SUMS")));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("file");
        // Rows that append this pin the message through to its end. The others give only a
        // fragment, since the test looks for the text anywhere in the message.
        const QString cant = QStringLiteral(".\nCan't start update");
        QTest::newRow("a bit of a package file")
            << "flip Update/app_sw.bin"
            << "The release is damaged: app_sw.bin does not match SHA256SUMS" + cant << "app_sw.bin";
        QTest::newRow("a bit of version.txt") << "flip version.txt"
                                               << "The release is damaged: version.txt does not match SHA256SUMS" + cant
                                               << "version.txt";
        // The signature is blamed here and not a listed file: a changed manifest no longer fits
        // its signature, whatever its lines now say.
        QTest::newRow("a bit of the manifest") << "flip SHA256SUMS" << "SHA256SUMS.minisig does not verify: its signature does not match" << "SHA256SUMS.minisig";
        QTest::newRow("a bit of the signature") << "flip signature" << "SHA256SUMS.minisig does not verify: its signature does not match" << "SHA256SUMS.minisig";
        QTest::newRow("a bit of the trusted comment") << "flip comment" << "SHA256SUMS.minisig does not verify: its trusted comment" << "SHA256SUMS.minisig";
        QTest::newRow("a listed file missing") << "remove Update/newvers"
                                               << "The release is damaged: newvers is listed in SHA256SUMS but missing" + cant
                                               << "newvers";
        QTest::newRow("a package file not listed") << "add Update/app_H3.bin"
                                                   << "The release is damaged: app_H3.bin is not listed in SHA256SUMS" + cant
                                                   << "app_H3.bin";
        // An empty message marks the one row that must pass. Minisign does not sign the untrusted
        // comment, so changing it harms nothing.
        QTest::newRow("a bit of the untrusted comment is no damage") << "flip untrusted" << "" << "";
        QTest::newRow("an unknown key") << "untrust" << "which this PC does not trust" << "SHA256SUMS.minisig";
        QTest::newRow("a signature without manifest") << "remove SHA256SUMS" << "SHA256SUMS.minisig has no SHA256SUMS beside it"
                                                      << "SHA256SUMS.minisig";
        QTest::newRow("a truncated signature") << "truncate signature" << "SHA256SUMS.minisig is unusable" << "SHA256SUMS.minisig";
    }
    void refused()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        QFETCH(QString, file);
        ReleaseFixture release;
        release.Seal();
        QVERIFY(release.MakeKey());
        QVERIFY(release.Sign(QStringLiteral("Tavrin 1.50")));
        // The "untrust" row does its damage here, by leaving the key out of the trusted ones. No
        // branch below matches it.
        if (damage != QLatin1String("untrust"))
            QVERIFY(release.Trust());
        const QString sig = QStringLiteral("SHA256SUMS.minisig");
        // This takes everything after the first blank: "flip Update/app_sw.bin" gives
        // "Update/app_sw.bin", and a word without a blank gives an empty string.
        const QString what = damage.section(QLatin1Char(' '), 1);
        if (damage.startsWith(QLatin1String("flip ")) && what == QLatin1String("signature")) {
            QByteArray content = release.Read(sig);
            const qsizetype line2 = content.indexOf('\n') + 1;
            // The line is base64 of 2 algorithm bytes, 8 key id bytes and the signature. Character
            // 20 falls in byte 15, past the first 10, so the key is still recognised and only the
            // signature is wrong. Swapping in 'A' or 'B' keeps the base64 valid and always changes
            // the character.
            content[line2 + 20] = content.at(line2 + 20) == 'A' ? 'B' : 'A'; // inside the Ed25519 signature
            release.Write(sig, content);
        } else if (damage.startsWith(QLatin1String("flip ")) && what == QLatin1String("comment")) {
            QByteArray content = release.Read(sig);
            const qsizetype at = content.indexOf("\ntrusted comment: ") + qsizetype(strlen("\ntrusted comment: "));
            // Flipping the lowest bit turns the 'T' of "Tavrin" into 'U', so the line stays
            // readable text and only its signature can give the change away.
            content[at] = char(content.at(at) ^ 1);
            release.Write(sig, content);
        } else if (damage == QLatin1String("flip untrusted")) {
            // The prefix is 19 characters long, so offset 25 lies in the free text and the prefix
            // stays intact.
            release.FlipBit(sig, 25); // past "untrusted comment: "
        } else if (damage.startsWith(QLatin1String("flip "))) {
            release.FlipBit(what, 10, 3);
        } else if (damage.startsWith(QLatin1String("remove "))) {
            QVERIFY(QFile::remove(release.Path(what)));
        } else if (damage.startsWith(QLatin1String("add "))) {
            release.Write(what, "an image the release maker never sealed");
        } else if (damage == QLatin1String("truncate signature")) {
            // The signature line alone takes 100 characters for its 74 bytes, so it cannot be
            // complete within 80.
            release.Write(sig, release.Read(sig).left(80));
        }

        // The default policy does not demand a signature, yet a signature that is present still
        // has to verify.
        const ReleaseCheck check = VerifyRelease(release.Folder(), release.Policy());
        if (message.isEmpty()) {
            QVERIFY2(check.ok, qPrintable(check.message));
            return;
        }
        QVERIFY(!check.ok);
        QVERIFY2(check.message.contains(message), qPrintable(check.message));
        QVERIFY(check.message.endsWith(QStringLiteral(".\nCan't start update")));
        QCOMPARE(check.file, file);
        QCOMPARE(check.digests.problem.isEmpty(), false);
    }

    void letterCaseIgnored()
    {
        ReleaseFixture release;
        release.Seal();
        // The rename follows Seal, so SHA256SUMS keeps the earlier spelling while the file's bytes
        // stay the same.
        QVERIFY(QFile::rename(release.Path("Update/newvers"), release.Path("Update/NewVers")));
        const ReleaseCheck check = VerifyRelease(release.Folder(), release.Policy());
        QVERIFY2(check.ok, qPrintable(check.message));
        QCOMPARE(check.digests.manifest, ReleaseDigests::Manifest::Ok);
    }

    void policy_data()
    {
        QTest::addColumn<bool>("manifest");
        QTest::addColumn<bool>("ok");
        QTest::newRow("no manifest") << false << false;
        QTest::newRow("manifest without signature") << true << false;
    }
    void policy()
    {
        QFETCH(bool, manifest);
        QFETCH(bool, ok);
        ReleaseFixture release;
        if (manifest)
            release.Seal();
        const ReleaseCheck check = VerifyRelease(release.Folder(), release.Policy(true));
        QCOMPARE(check.ok, ok);
        // Both rows fail for the same reason, a required signature that is not there, so they
        // share one message. The next line shows that the same release passes once the requirement
        // is dropped.
        QCOMPARE(check.message, ReleaseCheck::UnsignedMessage());
        QCOMPARE(VerifyRelease(release.Folder(), release.Policy(false)).ok, true);
    }

    void environmentPolicy()
    {
        qputenv("TAVRIN_REQUIRE_SIGNATURE", "1");
        qputenv("TAVRIN_TRUSTED_KEYS_DIRS", "/nonexistent/a:/nonexistent/b");
        const ReleasePolicy policy = ReleasePolicy::FromEnvironment();
        // The variables are cleared before the first check, because a failed check returns at once
        // and would leave them set for the tests that follow.
        qunsetenv("TAVRIN_REQUIRE_SIGNATURE");
        qunsetenv("TAVRIN_TRUSTED_KEYS_DIRS");
        QVERIFY(policy.requireSignature);
        QCOMPARE(policy.keyFolders, (QStringList{"/nonexistent/a", "/nonexistent/b"}));
        // With both variables unset the defaults apply: no signature required, and two key
        // folders, the system's first and then the user's below XDG_CONFIG_HOME.
        qputenv("XDG_CONFIG_HOME", "/home/bench/.config");
        const QStringList folders = ReleasePolicy::FromEnvironment().keyFolders;
        QVERIFY(!ReleasePolicy::FromEnvironment().requireSignature);
        QCOMPARE(folders, (QStringList{"/etc/tavrin-update/trusted-keys", "/home/bench/.config/tavrin-update/trusted-keys"}));
    }

    void stopEndsTheReading()
    {
        ReleaseFixture release;
        int polls = 0;
        // The callback answers false twice and true from the third call on, so the check has to
        // poll at least three times while it works. A stopped check is reported as stopped and
        // never as ok.
        const ReleaseCheck check = VerifyRelease(release.Folder(), release.Policy(), [&polls] { return ++polls > 2; });
        QVERIFY(check.stopped);
        QVERIFY(!check.ok);
    }
};

QTEST_GUILESS_MAIN(TestReleaseCheck)
#include "tst_releasecheck.moc"
