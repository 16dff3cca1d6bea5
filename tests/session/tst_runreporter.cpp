/*
 * Feeds short scripts of progress calls to a RunReporter and compares the events that come out
 * with an expected list. A data row holds steps separated by semicolons; throttle() turns them one
 * by one into reporter calls, while the wait steps move a time point that the reporter reads
 * through its clock function, so no row has to sleep. ProgressFace sits at the receiving end and
 * keeps each event as one string, which makes both the number of events and their values part of
 * the comparison.
 */
#include <QtTest>

#include "session/RunReporter.h"

#include <chrono>

namespace {

using namespace std::chrono_literals;

// Records the bars of every progress event as "file/range total/range".
class ProgressFace : public UpdateEvents
{
public:
    void Asked(const UpdateQuestion &, std::shared_ptr<FaceReply> reply) override { reply->Give(FaceReply::Ok); }
    void ProgressMade(const UpdateProgress &progress) override
    {
        sent << QStringLiteral("%1/%2 %3/%4")
                    .arg(progress.fileBytes)
                    .arg(progress.fileSize)
                    .arg(progress.totalBytes)
                    .arg(progress.totalSize);
    }
    QStringList sent;
};

} // namespace

// The reporter's progress throttle on a clock the test moves: positions are
// held within the interval and the latest one goes out after it, while a
// range change, a file's end and a cancelled run are never held back.
class TestRunReporter : public QObject
{
    Q_OBJECT

private slots:
    void throttle_data();
    void throttle();
};

void TestRunReporter::throttle_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("sent");

    QTest::newRow("a position within the interval is held")
        << "bar 0/100; wait 100; pos 10; wait 100; pos 20" << QStringList{"0/100 0/0"};
    QTest::newRow("the latest position goes out once the interval has passed")
        << "bar 0/100; wait 100; pos 10; wait 200; pos 20" << QStringList{"0/100 0/0", "20/100 0/0"};
    QTest::newRow("the interval is inclusive")
        << "bar 0/100; wait 250; pos 10" << QStringList{"0/100 0/0", "10/100 0/0"};
    // The bar goes out at 0 ms; 10 is held at 200 and 20 at 240, then 30 goes out at 250. Counting
    // from the call at 240 would hold 30 as well.
    QTest::newRow("the interval counts from the last event sent, not the last call")
        << "bar 0/100; wait 200; pos 10; wait 40; pos 20; wait 10; pos 30"
        << QStringList{"0/100 0/0", "30/100 0/0"};
    QTest::newRow("a new file range is sent at once")
        << "bar 0/100; wait 10; bar 5/200" << QStringList{"0/100 0/0", "5/200 0/0"};
    QTest::newRow("a new total range is sent at once")
        << "total 0/1000; wait 10; total 10/2000" << QStringList{"0/0 0/1000", "0/0 10/2000"};
    QTest::newRow("the same range is throttled like a position")
        << "bar 0/100; wait 10; bar 50/100" << QStringList{"0/100 0/0"};
    QTest::newRow("a file's end sends the held position")
        << "bar 0/100; wait 10; pos 99; done" << QStringList{"0/100 0/0", "99/100 0/0"};
    QTest::newRow("an unchanged position sends nothing")
        << "bar 0/100; wait 1000; pos 0; tpos 0" << QStringList{"0/100 0/0"};
    // The total position 40, held at 100 ms, goes out with the file position at 300 ms, so one
    // event carries both.
    QTest::newRow("total positions share the interval with the file bar")
        << "bar 0/100; wait 100; tpos 40; wait 200; pos 7" << QStringList{"0/100 0/0", "7/100 40/0"};
    QTest::newRow("a cancelled run sends nothing") << "cancel; bar 0/100; wait 500; pos 10; done" << QStringList{};
}

void TestRunReporter::throttle()
{
    QFETCH(QString, script);
    QFETCH(QStringList, sent);

    ProgressFace face;
    // The clock starts an hour past the epoch, so a time point left at its default value lies far
    // more than one interval back. The reporter's clock captures now by reference, which is how a
    // wait step reaches it.
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    RunReporter reporter(face, {}, [&now] { return now; });
    // Splits "5/200" into 5 and 200; a part that is missing or not a number becomes 0.
    const auto pair = [](const QString &text) {
        return std::pair{text.section(QLatin1Char('/'), 0, 0).toLongLong(),
                         text.section(QLatin1Char('/'), 1, 1).toLongLong()};
    };
    for (const QString &step : script.split(QLatin1Char(';'))) {
        const QStringList words = step.trimmed().split(QLatin1Char(' '));
        // value() gives an empty string for a missing word, so a step without an argument, such as
        // done, needs no special case.
        const QString op = words.value(0);
        const QString arg = words.value(1);
        if (op == QLatin1String("wait")) {
            now += std::chrono::milliseconds(arg.toInt());
        } else if (op == QLatin1String("bar")) {
            reporter.SetFileBar(pair(arg).first, pair(arg).second);
        } else if (op == QLatin1String("pos")) {
            reporter.SetFilePos(arg.toLongLong());
        } else if (op == QLatin1String("total")) {
            reporter.SetTotalBar(pair(arg).first, pair(arg).second);
        } else if (op == QLatin1String("tpos")) {
            reporter.SetTotalPos(arg.toLongLong());
        } else if (op == QLatin1String("done")) {
            reporter.FileDone(QStringLiteral("gui.znc"), 100);
        } else if (op == QLatin1String("cancel")) {
            reporter.Cancel();
        } else {
            // A misspelt step fails the row instead of being skipped, which would quietly change
            // what the row tests.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }
    QCOMPARE(face.sent, sent);
}

QTEST_GUILESS_MAIN(TestRunReporter)
#include "tst_runreporter.moc"
