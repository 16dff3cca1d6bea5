// The command line's face of the engine, driven as the LAN monitor drives it:
// the events it writes for stalls and fresh attempts, and how the run ends
// when the instrument does not come back.
#include <QtTest>

#include "tests/cli/CliTestSupport.h"
#include "cli/runs/ConsoleFace.h"
#include "cli/output/EventSink.h"
#include "cli/ExitCodes.h"
#include "session/UpdateTexts.h"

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
    QList<QPair<int, QString>> m_ends;
    std::unique_ptr<ConsoleFace> m_face;

    // The engine's stall after eight idle seconds: the event, then its question.
    void Stall()
    {
        m_face->Stalled();
        auto reply = std::make_shared<FaceReply>();
        m_face->Asked({UpdateQuestion::Stall, UpdateTexts::TimedOut()}, reply);
        QCOMPARE(reply->Wait(), std::optional<FaceReply::Answer>(FaceReply::Ok));
    }

    // The monitor's first round of an attempt.
    void AttemptBegins()
    {
        m_face->StatusChanged({UpdateStatus::InProgress, QStringLiteral("Update in progress...")});
        m_face->TransferBegun(100);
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
        m_ends.clear();
        m_face = std::make_unique<ConsoleFace>(*m_sink, UpdateRoad::Lan, m_package.path(), false,
                                               [this](int code, const QString &error) { m_ends.append({code, error}); });
        m_face->StartEnded(UpdateResult::Succeeded); // the monitor takes over
    }

    // Each stall is a stall event and the wait for a fresh attempt; the new
    // attempt says so with its status, as the dialog does; a stall ends nothing.
    void stallsAndFreshAttempts()
    {
        AttemptBegins();
        Stall();
        QCOMPARE(Count(CliEventType::Stall), 1);
        QCOMPARE(Count(CliEventType::FreshAttempt), 1);
        AttemptBegins();
        AttemptBegins(); // a second round of the same attempt tells nothing new
        QCOMPARE(Count(CliEventType::Status, QStringLiteral("Update in progress...")), 2);
        Stall();
        QCOMPARE(Count(CliEventType::Stall), 2);
        QVERIFY(m_ends.isEmpty());
    }

    // No fresh attempt within the engine's retry wait: the run ends failed
    // with the stall's text, once.
    void givingUp()
    {
        AttemptBegins();
        Stall();
        m_face->Finished(UpdateResult::TransferFailed, UpdateTexts::TimedOut());
        QCOMPARE(m_ends.size(), 1);
        QCOMPARE(m_ends.first().first, int(ExitFailed));
        QCOMPARE(m_ends.first().second, QStringLiteral("Connection timed out, aborting transfer"));
        // A late report from the stopped engine changes nothing.
        m_face->Finished(UpdateResult::Stopped, QString());
        QCOMPARE(m_ends.size(), 1);
    }

    // The bars may count a file otherwise than its size (the version file
    // reads full at 100 of 100): the progress event has the file's own figures.
    void progressInTheFilesOwnSize()
    {
        AttemptBegins();
        m_face->FileStarted(QStringLiteral("newvers"), 64);
        UpdateProgress progress;
        progress.file = QStringLiteral("newvers");
        progress.fileBytes = 100;
        progress.fileSize = 100;
        progress.totalBytes = 40;
        progress.totalSize = 90;
        m_face->ProgressMade(progress);
        QCOMPARE(Count(CliEventType::Progress), 1);
        for (const CliEvent &event : m_sink->events) {
            if (event.type != CliEventType::Progress)
                continue;
            QCOMPARE(event.fileBytes, qint64(64));
            QCOMPARE(event.fileSize, qint64(64));
            QCOMPARE(event.totalBytes, qint64(40));
            QCOMPARE(event.totalSize, qint64(90));
        }
    }

    // Files one for one: a file_done only for a file the engine saw arrive,
    // none made up at success.
    void fileEventsOneForOne()
    {
        AttemptBegins();
        m_face->FileStarted(QStringLiteral("gui.znc"), 3);
        m_face->FileDone(QStringLiteral("gui.znc"), 3);
        m_face->FileStarted(QStringLiteral("app_H3.bin"), 8);
        m_face->FreshAttempt();
        m_face->FileStarted(QStringLiteral("gui.znc"), 3);
        m_face->Finished(UpdateResult::Succeeded, QString());
        QStringList seen;
        for (const CliEvent &event : m_sink->events) {
            if (event.type == CliEventType::FileStarted)
                seen << "started " + event.file.name;
            else if (event.type == CliEventType::FileDone)
                seen << "done " + event.file.name;
            else if (event.type == CliEventType::FreshAttempt)
                seen << "fresh";
        }
        QCOMPARE(seen, (QStringList{"started gui.znc", "done gui.znc", "started app_H3.bin", "fresh", "started gui.znc"}));
        QCOMPARE(m_ends, (QList<QPair<int, QString>>{{int(ExitUpdated), QString()}}));
    }

    // Another error is an error, not a stall.
    void otherErrorsAreNoStall()
    {
        auto reply = std::make_shared<FaceReply>();
        m_face->Asked({UpdateQuestion::Error, QStringLiteral("File not found!\nCan't start update")}, reply);
        QCOMPARE(reply->Wait(), std::optional<FaceReply::Answer>(FaceReply::Ok));
        QCOMPARE(Count(CliEventType::Stall), 0);
        QCOMPARE(Count(CliEventType::Message, QStringLiteral("File not found!\nCan't start update")), 1);
    }
};

QTEST_GUILESS_MAIN(TestConsoleFace)
#include "tst_consoleface.moc"
