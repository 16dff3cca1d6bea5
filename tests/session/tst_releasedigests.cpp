#include <QtTest>

#include "tests/support/PtyInstrument.h"
#include "tests/support/RecordingFace.h"
#include "tests/support/ReleaseFixture.h"
#include "session/UpdateSession.h"

// The engine reads the release once, when a road is armed or a Start
// begins, on its own thread: the transcript's package lines and the session's
// digests come from that reading, not from a second one when the instrument
// asks for its first file; the transcript names the manifest and the signer.
class TestReleaseDigests : public QObject
{
    Q_OBJECT

    static QString Read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    void armedSerialRoadUsesTheDigestsOfItsStart()
    {
        ReleaseFixture release;
        release.Seal();
        QVERIFY(release.MakeKey());
        QVERIFY(release.Trust());
        QVERIFY(release.Sign(QStringLiteral("bench release 7")));
        const QString atArm = HashReleaseFile(release.Path("Update/gui.znc"));

        PtyInstrument instrument;
        QVERIFY(instrument.IsOpen());
        QTemporaryDir transcripts;
        RecordingFace face;
        UpdateSession::Settings settings;
        settings.releasePolicy = release.Policy();
        settings.serialDevice = instrument.SlavePath();
        settings.transcriptFolder = transcripts.path();
        UpdateSession session(face, release.Folder(), QStringLiteral("Tavrin"), settings);
        QVERIFY(!session.LastDigests().computed);
        session.ArmSerial({1, 57600});
        QTRY_VERIFY(session.LastDigests().computed);
        const ReleaseDigests digests = session.LastDigests();
        QCOMPARE(digests.PackageDigest(QStringLiteral("gui.znc")), atArm);
        QCOMPARE(digests.signature, ReleaseDigests::Signature::Valid);

        // Changed after the reading: a second reading would show it.
        release.Write(QStringLiteral("Update/gui.znc"), QByteArray(4096, 'z'));
        instrument.Write("req gui.znc 0400\n");
        QTRY_COMPARE(QDir(transcripts.path()).entryList(QDir::Files).size(), 1);
        const QString path = transcripts.filePath(QDir(transcripts.path()).entryList(QDir::Files).first());
        QTRY_VERIFY(Read(path).contains(QLatin1String("PACKAGE newvers")));
        session.Stop();

        const QString transcript = Read(path);
        QVERIFY2(transcript.contains(QStringLiteral("PACKAGE gui.znc 4096 bytes sha256 %1\n").arg(atArm)),
                 qPrintable(transcript));
        QVERIFY(transcript.contains(QStringLiteral("RELEASE manifest ok sha256 %1\n").arg(digests.manifestSha256)));
        QVERIFY(transcript.contains(
            QStringLiteral("RELEASE signature valid key %1 comment bench release 7\n").arg(release.KeyId())));
    }
};

QTEST_GUILESS_MAIN(TestReleaseDigests)
#include "tst_releasedigests.moc"
