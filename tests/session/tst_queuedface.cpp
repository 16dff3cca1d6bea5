// The hand-over of the engine's events to the face's thread: in order, the
// events of a stopped run dropped, and nothing of the face run inside the
// file server's Stop (a question box must not open while the server stops).
#include <QtTest>

#include "fileserver/CFileServer.h"
#include "tests/fileserver/FtpTestSupport.h"
#include "session/QueuedFace.h"

#include <thread>

namespace {

// A face that notes each event it gets and whether the file server was stopping then.
class NotingFace : public UpdateEvents
{
public:
    const bool *stopping = nullptr;
    QStringList seen;

    void StatusChanged(const UpdateStatus &status) override { Note(QStringLiteral("status ") + status.text); }
    void FileStarted(const QString &name, qint64 size) override { Note(QStringLiteral("file %1 %2").arg(name).arg(size)); }
    void Asked(const UpdateQuestion &question, std::shared_ptr<FaceReply> reply) override
    {
        Note(QStringLiteral("asked ") + question.text);
        reply->Give(FaceReply::Ok);
    }

private:
    void Note(const QString &what) { seen << (stopping && *stopping ? QStringLiteral("INSIDE STOP ") : QString()) + what; }
};

} // namespace

class TestQueuedFace : public QObject
{
    Q_OBJECT

    FtpFixture m_fixture;

private slots:
    void inOrderAndOnlyTheAcceptedRun()
    {
        NotingFace face;
        quint64 accepted = 1;
        QueuedFace queued(face, [&accepted](quint64 tag) { return tag == accepted; });
        queued.SetTag(1);
        std::thread engine([&] {
            queued.StatusChanged({UpdateStatus::InProgress, QStringLiteral("Update in progress...")});
            queued.FileStarted(QStringLiteral("gui.znc"), 3);
            queued.Asked({UpdateQuestion::Success, QStringLiteral("Update successful       ")}, std::make_shared<FaceReply>());
        });
        engine.join();
        QTRY_COMPARE(face.seen, (QStringList{"status Update in progress...", "file gui.znc 3", "asked Update successful       "}));

        // A run the face has stopped since: its events are dropped.
        queued.SetTag(2);
        std::thread stale([&] { queued.FileStarted(QStringLiteral("app_H3.bin"), 8); });
        stale.join();
        queued.SetTag(1);
        std::thread current([&] { queued.FileStarted(QStringLiteral("newvers"), 64); });
        current.join();
        QTRY_COMPARE(face.seen.size(), 4);
        QCOMPARE(face.seen.last(), QStringLiteral("file newvers 64"));
    }

    // A question and a status posted while sessions are open, then Stop:
    // they reach the face only after Stop has returned.
    void nothingRunsInsideTheServersStop()
    {
        auto server = StartTestServer(m_fixture.Home());
        QVERIFY(server);
        std::vector<std::unique_ptr<FtpTestClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<FtpTestClient>());
            QVERIFY(clients.back()->Connect(server->GetListeningPort()));
            QVERIFY(clients.back()->Login());
        }
        QCOMPARE(server->GetOpenSessions(), 3);

        bool stopping = false;
        NotingFace face;
        face.stopping = &stopping;
        QueuedFace queued(face, [](quint64) { return true; });
        auto reply = std::make_shared<FaceReply>();
        std::thread engine([&] {
            queued.StatusChanged({UpdateStatus::InProgress, QStringLiteral("Update in progress...")});
            queued.Asked({UpdateQuestion::Stall, QStringLiteral("Connection timed out, aborting transfer")}, reply);
        });
        engine.join();

        stopping = true;
        server->Stop();
        stopping = false;
        QCOMPARE(server->GetOpenSessions(), 0);
        QVERIFY(face.seen.isEmpty());
        QTRY_COMPARE(face.seen, (QStringList{"status Update in progress...", "asked Connection timed out, aborting transfer"}));
        QCOMPARE(reply->Wait(), std::optional<FaceReply::Answer>(FaceReply::Ok));
    }
};

QTEST_MAIN(TestQueuedFace)
#include "tst_queuedface.moc"
