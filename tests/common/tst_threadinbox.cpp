#include <QtTest>

#include "common/ThreadInbox.h"

#include <QEventLoop>
#include <QThread>

#include <memory>
#include <thread>
#include <vector>

// Calls posted from other threads run on the inbox's owner, each once and in
// the order each poster posted them; they keep flowing inside a nested event
// loop, and what is left at the end is dropped, not leaked.
class TestThreadInbox : public QObject
{
    Q_OBJECT

private slots:
    void callsRunOnTheOwnerInOrder_data()
    {
        QTest::addColumn<int>("posters");
        QTest::addColumn<int>("callsEach");
        QTest::newRow("one poster") << 1 << 2000;
        QTest::newRow("eight posters") << 8 << 500;
    }

    void callsRunOnTheOwnerInOrder()
    {
        QFETCH(int, posters);
        QFETCH(int, callsEach);
        ThreadInbox inbox;
        QVERIFY(inbox.RunsByItself());
        // Touched by the calls only, so on this thread alone.
        std::vector<int> next(size_t(posters), 0);
        int outOfOrder = 0;
        int elsewhere = 0;
        int ran = 0;
        QThread *const owner = QThread::currentThread();
        std::vector<std::thread> threads;
        for (int p = 0; p < posters; ++p) {
            threads.emplace_back([&, p] {
                for (int i = 0; i < callsEach; ++i) {
                    inbox.Post([&, p, i] {
                        if (QThread::currentThread() != owner)
                            ++elsewhere;
                        if (next[size_t(p)] != i)
                            ++outOfOrder;
                        next[size_t(p)] = i + 1;
                        ++ran;
                    });
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QTRY_COMPARE_WITH_TIMEOUT(ran, posters * callsEach, 30000);
        QCOMPARE(outOfOrder, 0);
        QCOMPARE(elsewhere, 0);
        QCoreApplication::processEvents();
        QCOMPARE(ran, posters * callsEach);  // none twice
    }

    // A call that waits in a nested event loop (a message box) does not hold
    // up the calls behind it, whether they were posted before or during it.
    void nestedLoopKeepsDelivering()
    {
        ThreadInbox inbox;
        QStringList order;
        QEventLoop nested;
        std::thread poster;
        inbox.Post([&] {
            order << "outer";
            poster = std::thread([&] { inbox.Post([&] { order << "during"; nested.quit(); }); });
            nested.exec();
            order << "outer done";
        });
        inbox.Post([&] { order << "queued behind"; });
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, 30000);
        poster.join();
        QCOMPARE(order, (QStringList{"outer", "queued behind", "during", "outer done"}));
    }

    // A thread without an event loop runs what is waiting when it asks for it.
    void ownerWithoutLoopWaitsAndRuns()
    {
        bool runsByItself = true;
        bool timedOutWhenEmpty = false;
        bool ranPosted = false;
        std::thread owner([&] {
            ThreadInbox inbox;
            runsByItself = inbox.RunsByItself();
            timedOutWhenEmpty = !inbox.WaitAndRunPending(1);
            std::thread poster([&] { inbox.Post([&] { ranPosted = true; }); });
            while (!ranPosted && inbox.WaitAndRunPending(30000)) {
            }
            poster.join();
        });
        owner.join();
        QVERIFY(!runsByItself);
        QVERIFY(timedOutWhenEmpty);
        QVERIFY(ranPosted);
    }

    void callsLeftAtTheEndAreDropped()
    {
        auto witness = std::make_shared<int>(0);
        bool ran = false;
        {
            ThreadInbox inbox;
            std::thread([&] { inbox.Post([&ran, witness] { ran = true; }); }).join();
            QCOMPARE(witness.use_count(), 2);
        }
        QVERIFY(!ran);
        QCOMPARE(witness.use_count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestThreadInbox)
#include "tst_threadinbox.moc"
