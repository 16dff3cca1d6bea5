// The command line's face of the engine, driven as the LAN monitor drives it:
// what it tells the retry bound after a stall, and how the run ends when the
// instrument does not come back.
#include <QtTest>

#include "CliTestSupport.h"
#include "ConsoleFace.h"
#include "EventSink.h"
#include "ExitCodes.h"

namespace {

class RecordingSink : public EventSink
{
public:
    QList<CliEvent> events;

protected:
    void Write(const CliEvent &event) override { events << event; }
};

} // namespace

class TestConsoleFace : public QObject
{
    Q_OBJECT

    QTemporaryDir m_package; // a release whose gui.znc holds "abc"
    std::unique_ptr<RecordingSink> m_sink;
    QList<bool> m_watched; // what the face told the retry bound, in order
    QList<QPair<int, QString>> m_ends;
    std::unique_ptr<ConsoleFace> m_face;

    // The engine's error box after eight idle seconds.
    void Stall()
    {
        auto reply = std::make_shared<FaceReply>();
        m_face->ShowMessage({FaceMessage::Error, ConsoleFace::StallText()}, reply);
        QCOMPARE(reply->Wait(), std::optional<FaceReply::Answer>(FaceReply::Ok));
        m_face->ResetUi();
    }

    // The monitor's first round of an attempt.
    void AttemptBegins()
    {
        m_face->SetInfoText(QStringLiteral("Update in progress..."));
        m_face->LockControls();
    }

    int Count(CliEventType type, const QString &text = QString()) const
    {
        int count = 0;
        for (const CliEvent &event : m_sink->events)
            count += event.type == type && (text.isEmpty() || event.text == text);
        return count;
    }

private slots:
    void initTestCase() { QVERIFY(m_package.isValid() && CliTest::PutRelease(m_package.path())); }

    void init()
    {
        m_sink = std::make_unique<RecordingSink>();
        m_watched.clear();
        m_ends.clear();
        m_face = std::make_unique<ConsoleFace>(*m_sink, UpdateRoad::Lan, m_package.path(), false,
                                               [this](int code, const QString &error) { m_ends.append({code, error}); });
        m_face->SetAttemptWatch([this](bool waiting) { m_watched << waiting; });
        m_face->StartEnded(UpdateResult::Succeeded); // the monitor takes over
    }

    // Each stall starts the wait, each fresh attempt ends it; an attempt
    // without a stall before it tells nothing.
    void stallsAndFreshAttempts()
    {
        AttemptBegins();
        QCOMPARE(m_watched, QList<bool>());
        Stall();
        QCOMPARE(m_watched, QList<bool>{true});
        QCOMPARE(Count(CliEventType::Stall), 1);
        QCOMPARE(Count(CliEventType::FreshAttempt), 1);
        AttemptBegins();
        AttemptBegins(); // the monitor locks the controls every round of an attempt's start
        QCOMPARE(m_watched, (QList<bool>{true, false}));
        // The new attempt says so, as the dialog does.
        QCOMPARE(Count(CliEventType::Status, QStringLiteral("Update in progress...")), 2);
        Stall();
        QCOMPARE(m_watched, (QList<bool>{true, false, true}));
        QVERIFY(m_ends.isEmpty());
    }

    // No fresh attempt in time: the run ends failed with the stall's text, once.
    void givingUp()
    {
        AttemptBegins();
        Stall();
        m_face->GiveUpAfterStall();
        QCOMPARE(m_ends.size(), 1);
        QCOMPARE(m_ends.first().first, int(ExitFailed));
        QCOMPARE(m_ends.first().second, QStringLiteral("Connection timed out, aborting transfer"));
        // A late report from the stopped engine changes nothing.
        m_face->Finished(UpdateResult::Stopped);
        QCOMPARE(m_ends.size(), 1);
    }

    // The monitor sets the first file's bar before its label, and not again
    // while the range stays: the progress still has the file's size.
    void barBeforeLabel()
    {
        m_face->SetTotalRange(0, 100);
        m_face->SetFileRange(0, 3);
        m_face->SetFilePos(0);
        m_face->SetFileLabel(QStringLiteral("gui.znc"));
        m_face->SetTotalPos(1);
        QCOMPARE(Count(CliEventType::Progress), 1);
        for (const CliEvent &event : m_sink->events)
            if (event.type == CliEventType::Progress)
                QCOMPARE(event.fileSize, qint64(3));
    }

    // Another error box is an error, not a stall.
    void otherErrorsAreNoStall()
    {
        auto reply = std::make_shared<FaceReply>();
        m_face->ShowMessage({FaceMessage::Error, QStringLiteral("File not found!\nCan't start update")}, reply);
        QVERIFY(m_watched.isEmpty());
        QCOMPARE(Count(CliEventType::Stall), 0);
        QCOMPARE(Count(CliEventType::Message, QStringLiteral("File not found!\nCan't start update")), 1);
    }
};

QTEST_GUILESS_MAIN(TestConsoleFace)
#include "tst_consoleface.moc"
