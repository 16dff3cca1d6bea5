/*
 * Fixes how CTimeLabel estimates the time left: bytes still to come times elapsed seconds, divided
 * by the bytes counted. Started() builds a label whose clock is m_now, so the tests step time by
 * hand, feed bytes through AddProgress and compare the text without real waiting. Several tests
 * cover when a new text may appear: not before two seconds, at most once a second, and after
 * enough bytes since the last one. The others cover repainting, formatting, odd counts, the system
 * clock and the colours.
 */
#include <QtTest>

#include <QRegularExpression>

#include <cmath>
#include <ctime>
#include <limits>

#include "app/CTimeLabel.h"
#include "tests/support/PaintCounter.h"

namespace {

const QString kPrefix = QStringLiteral("Remaining time: ");

} // namespace

class TestTimeLabel : public QObject
{
    Q_OBJECT

    qint64 m_now = 1000;

    // A label on the test's clock, started at m_now with the given total.
    std::unique_ptr<CTimeLabel> Started(double total)
    {
        // The clock captures this, not a copy of the time, so later changes to m_now reach a label
        // already made.
        auto label = std::make_unique<CTimeLabel>(nullptr, [this] { return m_now; });
        label->SetPrefix(kPrefix);
        label->SetTotal(total);
        label->Start();
        return label;
    }

private slots:
    // QtTest runs all tests on one object; without this the time would carry over from one test to
    // the next.
    void init() { m_now = 1000; }

    void estimateFromAverageRate()
    {
        auto label = Started(1000000);
        m_now += 10;
        // 750000 bytes left * 10 s / 250000 bytes = 30 s.
        label->AddProgress(250000);
        QCOMPARE(label->GetText(), kPrefix + QStringLiteral("00:00:30"));
        QCOMPARE(label->text(), label->GetText());
    }

    void nothingWithinTheFirstTwoSeconds()
    {
        auto label = Started(1000000);
        label->AddProgress(100000);
        m_now += 1;
        label->AddProgress(100000);
        QCOMPARE(label->GetText(), QString());
        QCOMPARE(label->text(), QString());
        m_now += 1; // two seconds: the first estimate, over all bytes counted so far
        label->AddProgress(1);
        // The quotient is about 7.99995, so the fraction is cut off, not rounded.
        QCOMPARE(label->GetText(), kPrefix + QStringLiteral("00:00:07")); // 799999 * 2 / 200001
    }

    void atMostOneNewTextPerSecond()
    {
        auto label = Started(1000000);
        m_now += 10;
        label->AddProgress(250000);
        const QString first = label->GetText();
        // The rate so far is 25000 bytes per second, so 500000 bytes are plenty for a new text;
        // the unchanged second alone holds it back.
        label->AddProgress(500000); // same second: would read 00:00:03
        QCOMPARE(label->GetText(), first);
        m_now += 1;
        label->AddProgress(0); // a new second; the bytes since the last text count
        QCOMPARE(label->GetText(), kPrefix + QStringLiteral("00:00:03")); // 250000 * 11 / 750000
    }

    void waitsForASecondsWorthOfBytes()
    {
        auto label = Started(1000000);
        m_now += 10;
        label->AddProgress(50000); // rate 5000 B/s
        // 950000 * 10 / 50000 = 190 s, or 3 min 10 s.
        QCOMPARE(label->GetText(), kPrefix + QStringLiteral("00:03:10"));
        m_now += 1;
        label->AddProgress(4999);
        m_now += 4;
        // By now the average has sunk to 54999 / 15 = 3666 bytes per second, yet 4999 new bytes
        // are not enough: the limit is the rate at the time of the last text, 5000.
        label->AddProgress(0); // seconds pass, still below 5000 bytes
        QCOMPARE(label->GetText(), kPrefix + QStringLiteral("00:03:10"));
        m_now += 1;
        label->AddProgress(1); // 5000 bytes since the last text
        QCOMPARE(label->GetText(), kPrefix + QStringLiteral("00:04:34")); // 945000 * 16 / 55000
    }

    void daysAreDropped()
    {
        auto label = Started(90015);
        m_now += 10;
        label->AddProgress(10); // 90005 * 10 / 10 = 25 h 5 s
        // 90005 - 86400 = 3605 s, which reads as one hour and five seconds.
        QCOMPARE(label->GetText(), kPrefix + QStringLiteral("01:00:05"));
    }

    void moreBytesThanTotalReadsZero()
    {
        auto label = Started(1000);
        m_now += 4;
        // 1000 - 3000 leaves -2000 bytes, and the negative estimate must read as zero.
        label->AddProgress(3000);
        QCOMPARE(label->GetText(), kPrefix + QStringLiteral("00:00:00"));
    }

    void resetEmptiesAndKeepsStartAndCount()
    {
        auto label = Started(1000000);
        // A hidden widget gets no paint events, so the label has to be on screen before paints can
        // be counted.
        label->show();
        QVERIFY(QTest::qWaitForWindowExposed(label.get()));
        m_now += 10;
        label->AddProgress(250000);
        QCOMPARE(label->GetText(), kPrefix + QStringLiteral("00:00:30"));
        PaintCounter counter;
        label->installEventFilter(&counter);
        // No events are processed between this call and the count, so a repaint merely posted for
        // later would leave the count at 0.
        label->Reset();
        QCOMPARE(label->GetText(), QString());
        QCOMPARE(label->text(), QString());
        QCOMPARE(counter.count, 1); // repainted at once, not later
        // No new Start: the old start time and byte count go on.
        m_now += 2;
        label->AddProgress(50000);
        QCOMPARE(label->GetText(), kPrefix + QStringLiteral("00:00:28")); // 700000 * 12 / 300000
    }

    void repaintsOnlyWhenTheTextChanges()
    {
        auto label = Started(0); // always 00:00:00
        label->show();
        QVERIFY(QTest::qWaitForWindowExposed(label.get()));
        // Paints still pending from showing the window are worked off here, before the counter is
        // attached.
        QCoreApplication::processEvents();
        PaintCounter counter;
        label->installEventFilter(&counter);
        m_now += 2;
        label->AddProgress(100);
        QCOMPARE(counter.count, 1); // the new text, painted at once
        // Each pass brings a new second and 1000 bytes, far above the 100 / 2 = 50 bytes per
        // second of the first text. A new text is therefore due, and its being equal is what
        // prevents the repaint.
        for (int i = 0; i < 5; ++i) {
            m_now += 1;
            label->AddProgress(1000);
        }
        // Gives a posted repaint the chance to arrive and be counted.
        QCoreApplication::processEvents();
        QCOMPARE(counter.count, 1);
        QCOMPARE(label->GetText(), kPrefix + QStringLiteral("00:00:00"));
    }

    void formatRemaining_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00:00");
        QTest::newRow("59 s") << qint64(59) << QStringLiteral("00:00:59");
        QTest::newRow("1 h - 1 s") << qint64(3599) << QStringLiteral("00:59:59");
        QTest::newRow("1 day - 1 s") << qint64(86399) << QStringLiteral("23:59:59");
        QTest::newRow("1 day") << qint64(86400) << QStringLiteral("00:00:00");
        QTest::newRow("25 h 5 s") << qint64(90005) << QStringLiteral("01:00:05");
        QTest::newRow("negative") << qint64(-5) << QStringLiteral("00:00:00");
        // Whole days drop out here as well: 9223372036854775807 modulo 86400 is 55807, which is 15
        // h 30 min 7 s.
        QTest::newRow("huge") << std::numeric_limits<qint64>::max() << QStringLiteral("15:30:07");
    }

    void formatRemaining()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(CTimeLabel::FormatRemaining(seconds), text);
    }

    void degenerateCountsStayWellFormed()
    {
        // Accepts an empty text or the prefix with three pairs of digits; a minus sign, "nan" or
        // "inf" would not match.
        const QRegularExpression wellFormed(QStringLiteral("^(|Remaining time: \\d\\d:\\d\\d:\\d\\d)$"));
        // Bytes counted before a second Start: the rate test passes, but nothing
        // was counted since that Start, so there is no rate to divide by.
        CTimeLabel label(nullptr, [this] { return m_now; });
        label.SetPrefix(kPrefix);
        label.Start();
        label.AddProgress(500);
        label.Start();
        m_now += 3;
        label.AddProgress(0);
        QCOMPARE(label.GetText(), QString());
        // One label takes all four values in turn, so each also meets the state that the one
        // before left behind.
        for (double bytes : {-100.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), 1e300}) {
            m_now += 1;
            label.AddProgress(bytes);
            QVERIFY2(wellFormed.match(label.GetText()).hasMatch(), qPrintable(label.GetText()));
        }
    }

    void productionClockIsWallClockSeconds()
    {
        const qint64 before = static_cast<qint64>(std::time(nullptr));
        const qint64 now = CTimeLabel::SystemSeconds();
        const qint64 after = static_cast<qint64>(std::time(nullptr));
        // Reading the clock on both sides allows for a second ticking over between the calls.
        QVERIFY(now >= before && now <= after);
    }

    void fixedColours()
    {
        CTimeLabel label;
        QCOMPARE(label.TextColor(), QColor(Qt::black));
        QCOMPARE(label.BackgroundColor(), QApplication::palette().color(QPalette::Button));
        // Qt fills a child widget's background from the Window role when this is set, which is why
        // the Window colour is checked next.
        QVERIFY(label.autoFillBackground());
        QCOMPARE(label.palette().color(QPalette::Window), label.BackgroundColor());
        QCOMPARE(label.palette().color(QPalette::WindowText), label.TextColor());
    }
};

QTEST_MAIN(TestTimeLabel)
#include "tst_timelabel.moc"
