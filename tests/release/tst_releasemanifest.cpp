/*
 * Hands byte strings straight to the Parse functions of ReleaseManifest, MinisignKey and
 * MinisignSignature, so no release folder or minisign tool is needed. Parse returns a filled
 * optional for input it accepts; for input it refuses the optional is empty and the reason goes
 * into the caller's error string. The refusal tables pair an input with a fragment of the expected
 * reason, so an input refused on other grounds fails its row. Format is tested by parsing its
 * output again.
 */
#include <QtTest>

#include "release/MinisignKey.h"
#include "release/MinisignSignature.h"
#include "release/ReleaseManifest.h"

// The parsers of a release's SHA256SUMS and of minisign's key and signature
// files: what they accept, and a clear reason for everything they refuse.
class TestReleaseManifest : public QObject
{
    Q_OBJECT

    static QByteArray Digest(char c = 'a') { return QByteArray(64, c); }

private slots:
    void accepted_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("sha256");
        QTest::newRow("as sha256sum writes it") << Digest() + "  Update/gui.znc\n" << "Update/gui.znc" << QString(Digest());
        // The asterisk takes the place of the second blank and is not part of the path.
        QTest::newRow("binary marker") << Digest() + " *version.txt\n" << "version.txt" << QString(Digest());
        // Two things are tested at once: the last line counts without a line end, and Find matches
        // a path spelled in other letter case.
        QTest::newRow("no final line end") << Digest() + "  Update/fpga/frac_n.hex" << "update/FPGA/Frac_N.hex"
                                           << QString(Digest());
        QTest::newRow("upper-case hex is read as lower") << Digest('A') + "  Update/app_H3.bin\n" << "Update/app_h3.bin"
                                                         << QString(Digest('a'));
    }
    void accepted()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, path);
        QFETCH(QString, sha256);
        QString error;
        const std::optional<ReleaseManifest> manifest = ReleaseManifest::Parse(content, &error);
        QVERIFY2(manifest, qPrintable(error));
        QCOMPARE(manifest->Entries().size(), 1);
        const ManifestEntry *entry = manifest->Find(path); // letter case ignored
        // Find returns a null pointer for a path that is not listed, so this check has to come
        // before the entry is used.
        QVERIFY(entry);
        QCOMPARE(entry->sha256, sha256);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        const QByteArray good = Digest() + "  Update/gui.znc\n";
        QTest::newRow("empty") << QByteArray() << "lists no file";
        QTest::newRow("CR LF") << Digest() + "  Update/gui.znc\r\n" << "line 1 ends in CR LF";
        QTest::newRow("comment") << "# made by hand\n" + good << "line 1 is a comment";
        QTest::newRow("empty line") << good + "\n" + Digest() + "  version.txt\n" << "line 2 is empty";
        // The digests differ, but the path alone makes it a duplicate. The reason quotes the
        // second spelling, not the first.
        QTest::newRow("duplicate, other case") << good + Digest('b') + "  update/GUI.ZNC\n"
                                               << "line 2 lists 'update/GUI.ZNC' a second time";
        QTest::newRow("absolute path") << Digest() + "  /etc/passwd\n" << "an absolute path";
        // The path goes one level down and then two up, so it ends above the release folder.
        QTest::newRow("dot dot") << Digest() + "  Update/../../etc/passwd\n" << "leaves the release folder";
        QTest::newRow("dot") << Digest() + "  ./version.txt\n" << "not a plain relative path";
        QTest::newRow("double slash") << Digest() + "  Update//gui.znc\n" << "not a plain relative path";
        QTest::newRow("backslashes") << Digest() + "  Update\\gui.znc\n" << "backslashes";
        // The line is well formed and stays inside the folder, but only names that belong to a
        // release are allowed.
        QTest::newRow("a name outside the release") << Digest() + "  Update/other.bin\n"
                                                    << "'Update/other.bin', which is not a file of the release";
        // gui.znc is a known name only below Update/, so the folder is part of the match.
        QTest::newRow("a package file outside Update") << Digest() + "  gui.znc\n" << "not a file of the release";
        QTest::newRow("short digest") << QByteArray(63, 'a') + "  Update/gui.znc\n" << "line 1 is not";
        QTest::newRow("not hex") << QByteArray(64, 'g') + "  Update/gui.znc\n" << "line 1 is not";
        // The separator is two characters, either two blanks or a blank and an asterisk.
        QTest::newRow("one blank") << Digest() + " Update/gui.znc\n" << "line 1 is not";
        // sha256sum starts a line with a backslash when it has escaped characters in the file
        // name. That form is refused, not unescaped.
        QTest::newRow("escaped name form") << "\\" + Digest() + "  Update/gui.znc\n" << "line 1 is not";
        QTest::newRow("control character") << Digest() + "  Update/gui.znc\x1b\n" << "control characters";
        // The length is given because the text holds zero bytes, at which a plain conversion would
        // stop. The literal is split because the E after \x7f would otherwise be read as another
        // hex digit.
        QTest::newRow("binary") << QByteArray("\x7f" "ELF\0\0\0", 7) << "not a text file";
        // The byte FF cannot occur in UTF-8 at all.
        QTest::newRow("not UTF-8") << Digest() + "  Update/gui\xff.znc\n" << "not UTF-8";
        // The content has no valid line either, but the size is the reason given: 10,000,000 bytes
        // against a limit of 65,536.
        QTest::newRow("10 MB of garbage") << QByteArray(10 * 1000 * 1000, 'x') << "larger than 64 KiB";
    }
    void refused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QString error;
        QVERIFY(!ReleaseManifest::Parse(content, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    void formatIsWhatParseReads()
    {
        const QList<ManifestEntry> entries{{"version.txt", QString(Digest('1'))}, {"Update/fpga/digi_zf.hex", QString(Digest('2'))}};
        const QByteArray text = ReleaseManifest::Format(entries);
        // The entries keep the order they were given in; sorting by byte value would put "Update"
        // before "version.txt".
        QCOMPARE(text, Digest('1') + "  version.txt\n" + Digest('2') + "  Update/fpga/digi_zf.hex\n");
        const std::optional<ReleaseManifest> manifest = ReleaseManifest::Parse(text, nullptr);
        QVERIFY(manifest);
        QCOMPARE(manifest->Entries().size(), 2);
    }

    // Keys and signatures of minisign's form; the real tool's files are read in tst_releasecheck.
    void keyRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        const QByteArray comment = "untrusted comment: minisign public key 891EC192D969554F\n";
        QTest::newRow("empty") << QByteArray() << "not a minisign public key file";
        // The key line itself is whole, and only the comment line above it is missing.
        QTest::newRow("no comment line") << QByteArray("RWRPVWnZksEeiUPxVKu2AtN0giJykqj4NCRLtnffwBMg1gz3N2U0t549\n")
                                         << "not a minisign public key file";
        // Four characters are cut off, so 52 are left. They are still proper base64 but decode to
        // 39 bytes where a key needs 42.
        QTest::newRow("truncated") << comment + "RWRPVWnZksEeiUPxVKu2AtN0giJykqj4NCRLtnffwBMg1gz3N2U0\n" << "not the base64";
        QTest::newRow("base64 garbage") << comment + "!!!!WnZksEeiUPxVKu2AtN0giJykqj4NCRLtnffwBMg1gz3N2U0t549\n"
                                        << "not the base64";
        // 2 + 40 bytes make the right length of 42, so the two algorithm letters are all that can
        // be refused.
        QTest::newRow("other algorithm") << comment + QByteArray("Xy" + QByteArray(40, 'k')).toBase64() + "\n"
                                         << "another algorithm";
        QTest::newRow("huge") << QByteArray(1 << 20, 'u') << "not a minisign public key file";
    }
    void keyRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QString error;
        QVERIFY(!MinisignKey::Parse(content, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    void keyRead()
    {
        const QByteArray content = "untrusted comment: minisign public key 891EC192D969554F\n"
                                   "RWRPVWnZksEeiUPxVKu2AtN0giJykqj4NCRLtnffwBMg1gz3N2U0t549\n";
        QString error;
        const std::optional<MinisignKey> key = MinisignKey::Parse(content, &error);
        QVERIFY2(key, qPrintable(error));
        // Minisign stores the id with its lowest byte first and prints it as one hexadecimal
        // number, so the bytes have to be reversed for the text.
        QCOMPARE(key->KeyIdText(), QStringLiteral("891EC192D969554F")); // as minisign prints it
        // Of the 42 decoded bytes, 2 name the algorithm and 8 are the key id, which leaves 32 for
        // the key.
        QCOMPARE(key->PublicKey().size(), 32);
    }

    void signatureRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        const QByteArray untrusted = "untrusted comment: signature from minisign secret key\n";
        // These 100 characters hold 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
        // signature.
        const QByteArray line = "RURPVWnZksEeiT57KXUBfQjJISGC+lkbMlbZPa+SVR3nGHJjQ1y3tnHbQ8CFEagvjdaEJOkKefLLioTzZNEMXd5iygbiE3jQbw0=\n";
        const QByteArray trusted = "trusted comment: my comment\n";
        const QByteArray global = "hjtPCy22jVQGZeTuzkDB6r6M4+jMk7kN4/gjqW8G1/Djo5UBQe+dSkZnD/80WMch0RkuS5C8OCMhE62oW05HBA==\n";
        QTest::newRow("empty") << QByteArray() << "four lines";
        QTest::newRow("truncated file") << untrusted + line << "four lines";
        // 60 characters are valid base64 but give only 45 of the 74 bytes, so the length has to be
        // checked after decoding.
        QTest::newRow("truncated signature") << untrusted + line.left(60) + "\n" + trusted + global << "signature line";
        QTest::newRow("base64 garbage") << untrusted + QByteArray(100, '*') + "\n" + trusted + global << "signature line";
        // "AAAA" decodes without error to 3 bytes, where an Ed25519 signature has 64.
        QTest::newRow("global signature garbage") << untrusted + line + trusted + "AAAA\n" << "trusted comment's signature";
        // Four lines are present, but the third lacks its prefix, and that gives the same reason
        // as a missing line.
        QTest::newRow("no trusted comment prefix") << untrusted + line + "my comment\n" + global << "four lines";
        // 2 + 72 bytes again make 74, so the length is right and only the algorithm can be at
        // fault.
        QTest::newRow("other algorithm") << untrusted + QByteArray("XX" + QByteArray(72, 's')).toBase64() + "\n" + trusted + global
                                         << "algorithm other than Ed25519";
        QTest::newRow("binary") << QByteArray("\0\1\2", 3) << "not a minisign signature file";
    }
    void signatureRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QString error;
        QVERIFY(!MinisignSignature::Parse(content, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestReleaseManifest)
#include "tst_releasemanifest.moc"
