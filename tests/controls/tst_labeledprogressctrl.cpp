/*
 * Checks a progress bar with centred text from the outside: through rendered pixels, paint counts
 * and getters. ShownBar supplies an exposed control, because SetPos stores nothing without a
 * native window; Grab renders it to an image, in which Near and CountNear tell bar pixels from
 * track pixels. Tests that count paints install the counter only after the window is up, so that
 * the paint from showing it stays out of the count. Each test builds its own control, so no state
 * passes from one to the next.
 */
#include <QtTest>

#include <QImage>
#include <QPalette>
#include <QWidget>

#include <climits>
#include <memory>

#include "controls/CLabeledProgressCtrl.h"
#include "tests/support/PaintCounter.h"

namespace {

// The tolerance is inclusive and applies to red, green and blue separately; alpha is ignored. With
// 40, a channel value of 200 matches anything from 160 to 240.
bool Near(QRgb a, const QColor &b, int tolerance = 40)
{
    return qAbs(qRed(a) - b.red()) <= tolerance && qAbs(qGreen(a) - b.green()) <= tolerance
        && qAbs(qBlue(a) - b.blue()) <= tolerance;
}

// QRect's bottom() and right() are the last row and column inside it, hence the <= in both loops:
// QRect(50, 0, 50, 24) covers columns 50 to 99. The area must lie within the image.
int CountNear(const QImage &image, const QRect &area, const QColor &colour, int tolerance = 40)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += Near(image.pixel(x, y), colour, tolerance) ? 1 : 0;
    return n;
}

// RGB32 pixels read back with alpha 255, just as QColor::rgb() returns them, so whole QRgb values
// can be compared exactly.
QImage Grab(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestLabeledProgressCtrl : public QObject
{
    Q_OBJECT

    std::unique_ptr<CLabeledProgressCtrl> ShownBar(int width, int height = 24)
    {
        auto bar = std::make_unique<CLabeledProgressCtrl>();
        bar->resize(width, height);
        bar->show();
        // A timeout only logs a warning; the caller gets the bar either way.
        if (!QTest::qWaitForWindowExposed(bar.get()))
            qWarning("window not exposed");
        return bar;
    }

private slots:
    void coloursDiffer()
    {
        // Every pixel test below relies on the two colours being distinguishable.
        CLabeledProgressCtrl bar;
        // 80 is twice the default tolerance. A pixel within 40 of both colours would mean they
        // differ by at most 80 in every channel, so once this passes no pixel can count as both.
        QVERIFY(!Near(bar.BarColor().rgb(), bar.TrackColor(), 80));
        QCOMPARE(bar.BarColor(), bar.palette().color(QPalette::Highlight));
        QCOMPARE(bar.TrackColor(), bar.palette().color(QPalette::Base));
    }

    void newControlIsEmptyAndShowsZeroPercent()
    {
        auto bar = ShownBar(150);
        QCOMPARE(bar->GetPos(), 0);
        QCOMPARE(bar->GetLower(), 0);
        QCOMPARE(bar->GetUpper(), 100);
        QCOMPARE(bar->DisplayText(), QStringLiteral("0%"));
        const QImage image = Grab(bar.get());
        QCOMPARE(image.pixel(0, 1), bar->TrackColor().rgb());
        QCOMPARE(image.pixel(149, 1), bar->TrackColor().rgb());
        // The text is drawn in the bar's colour on the track, near the centre.
        QVERIFY(CountNear(image, QRect(50, 0, 50, 24), bar->BarColor()) > 0);
        // The left 40 columns must be free of bar colour, which shows that the match above comes
        // from the text and not from a stray piece of bar.
        QCOMPARE(CountNear(image, QRect(0, 0, 40, 24), bar->BarColor()), 0);
    }

    void splitPointAndTextColours()
    {
        auto bar = ShownBar(150);
        // 100 of 200 on 150 pixels gives a bar of 75, that is columns 0 to 74.
        bar->SetRange(0, 200);
        QCOMPARE(bar->SetPos(100), 0);
        QCOMPARE(bar->DisplayText(), QStringLiteral("50%"));
        const QImage image = Grab(bar.get());
        const QRgb barRgb = bar->BarColor().rgb();
        const QRgb trackRgb = bar->TrackColor().rgb();
        // Top and bottom rows hold no text: the bar ends after 75 pixels.
        for (int y : {0, 1, 22, 23}) {
            QCOMPARE(image.pixel(0, y), barRgb);
            QCOMPARE(image.pixel(74, y), barRgb);
            QCOMPARE(image.pixel(75, y), trackRgb);
            QCOMPARE(image.pixel(149, y), trackRgb);
        }
        // The centred "50%" straddles the split: track-coloured text on the bar,
        // bar-coloured text on the track.
        QVERIFY(CountNear(image, QRect(0, 0, 75, 24), bar->TrackColor()) > 0);
        QVERIFY(CountNear(image, QRect(75, 0, 75, 24), bar->BarColor()) > 0);
        // Away from the text each part is a single flat colour.
        QCOMPARE(CountNear(image, QRect(0, 0, 40, 24), bar->TrackColor()), 0);
        QCOMPARE(CountNear(image, QRect(110, 0, 40, 24), bar->BarColor()), 0);
    }

    // SetPos answers -1 when it refuses. Positions may be negative too, so GetPos is checked as
    // well to prove that nothing was stored.
    void withoutWindowSetPosStoresNothing()
    {
        CLabeledProgressCtrl bar; // never shown: no native window yet
        QCOMPARE(bar.SetPos(40), -1);
        QCOMPARE(bar.GetPos(), 0);
        bar.SetRange(5, 10); // the range needs no window
        QCOMPARE(bar.GetLower(), 5);
        QCOMPARE(bar.GetUpper(), 10);
    }

    // Each call returns what the call before it stored. The -7 lies below the range 0..100 and
    // still comes back unchanged.
    void setPosReturnsPreviousPosition()
    {
        auto bar = ShownBar(100);
        QCOMPARE(bar->SetPos(30), 0);
        QCOMPARE(bar->SetPos(-7), 30);
        QCOMPARE(bar->SetPos(12), -7);
        QCOMPARE(bar->GetPos(), 12);
    }

    // The paint decision depends on the bar's width in whole pixels. With 50 pixels for 1000 units
    // a pixel is worth 20: 19 gives 0.95, cut to 0, and 39 gives 1.95, cut to 1. The count is read
    // straight after SetPos with no event loop in between, so the repaint has to happen inside the
    // call.
    void repaintsOnlyWhenWidthChanges()
    {
        auto bar = ShownBar(50);
        bar->SetRange(0, 1000);
        PaintCounter counter;
        bar->installEventFilter(&counter);

        bar->SetPos(0); // first request after showing: width 0 differs from "none yet"
        QCOMPARE(counter.count, 1);
        bar->SetPos(10); // 1 %, still 0 pixels: no repaint although the text differs
        bar->SetPos(19);
        QCOMPARE(counter.count, 1);
        bar->SetPos(20); // 1 pixel
        QCOMPARE(counter.count, 2);
        bar->SetPos(39);
        QCOMPARE(counter.count, 2);
        bar->SetRange(0, 500); // no repaint from the range itself
        QCOMPARE(counter.count, 2);
        // Same position, new range: 39 * 50 / 500 = 3.9, cut to 3, which differs from the 1 pixel
        // drawn last.
        bar->SetPos(39); // now 3 pixels
        QCOMPARE(counter.count, 3);
    }

    void resizeForcesNextRepaint()
    {
        auto bar = ShownBar(150);
        bar->SetRange(0, 200);
        bar->SetPos(100); // 75 pixels
        bar->resize(151, 24);
        QTRY_COMPARE(bar->width(), 151);
        // Lets the paint caused by the resize itself finish before counting starts.
        QCoreApplication::processEvents();
        PaintCounter counter;
        bar->installEventFilter(&counter);
        bar->SetPos(100); // still 75 pixels (75.5 truncated), yet the resize forces it
        QCOMPARE(counter.count, 1);
        bar->SetPos(100);
        QCOMPARE(counter.count, 1);
    }

    void positionAboveRangeIsNotClamped()
    {
        // In the default range 0..100, 150 fills the whole width and -50 leaves no bar at all,
        // while the text keeps the true percentage. Row 0 is sampled because the text does not
        // reach it.
        auto bar = ShownBar(120);
        bar->SetPos(150);
        QCOMPARE(bar->DisplayText(), QStringLiteral("150%"));
        const QImage image = Grab(bar.get());
        QCOMPARE(CountNear(image, image.rect(), bar->TrackColor()) > 0, true); // the text
        for (int x = 0; x < 120; ++x)
            QCOMPARE(image.pixel(x, 0), bar->BarColor().rgb());
        bar->SetPos(-50);
        QCOMPARE(bar->DisplayText(), QStringLiteral("-50%"));
        const QImage below = Grab(bar.get());
        for (int x = 0; x < 120; ++x)
            QCOMPARE(below.pixel(x, 0), bar->TrackColor().rgb());
    }

    // In both rows the upper bound is not above the lower one, so there is no span to divide by.
    void emptyRangeDrawsNothing_data()
    {
        QTest::addColumn<int>("lower");
        QTest::addColumn<int>("upper");
        QTest::newRow("0..0") << 0 << 0;
        QTest::newRow("reversed") << 10 << 5;
    }

    void emptyRangeDrawsNothing()
    {
        QFETCH(int, lower);
        QFETCH(int, upper);
        // The magenta parent shows through wherever the control paints nothing. Tolerance 0 then
        // demands that all 150 * 20 = 3000 pixels are exactly magenta.
        QWidget parent;
        QPalette pal = parent.palette();
        pal.setColor(QPalette::Window, Qt::magenta);
        parent.setPalette(pal);
        parent.setAutoFillBackground(true);
        parent.resize(200, 40);
        auto *bar = new CLabeledProgressCtrl(&parent);
        bar->setGeometry(10, 10, 150, 20);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        bar->SetPos(50);
        bar->SetRange(lower, upper);
        // Positions are still stored and returned with an empty range; only the drawing and the
        // text drop out.
        QCOMPARE(bar->SetPos(5), 50);
        QCOMPARE(bar->SetPos(7), 5);
        QCOMPARE(bar->DisplayText(), QString());
        const QImage image = Grab(&parent);
        const QRect area(10, 10, 150, 20);
        QCOMPARE(CountNear(image, area, QColor(Qt::magenta), 0), area.width() * area.height());
    }

    void extremeValuesStayDefined()
    {
        auto bar = ShownBar(150);
        // This span is 4294967295, too large for an int.
        bar->SetRange(INT_MIN, INT_MAX);
        bar->SetPos(INT_MAX);
        QCOMPARE(bar->DisplayText(), QStringLiteral("100%"));
        bar->SetRange(0, 1);
        bar->SetPos(INT_MAX);
        // The true percentage would be 100 times INT_MAX; the expected text stops at INT_MAX.
        QCOMPARE(bar->DisplayText(), QString::number(INT_MAX) + QLatin1Char('%'));
        bar->SetPos(INT_MIN);
        const QImage image = Grab(bar.get());
        // A far negative position must not wrap round into a visible bar.
        QCOMPARE(image.pixel(0, 0), bar->TrackColor().rgb());
    }

    void customTextReplacesPercentage()
    {
        auto bar = ShownBar(150);
        bar->SetPos(50);
        PaintCounter counter;
        bar->installEventFilter(&counter);
        bar->SetWindowText(QStringLiteral("Waiting"));
        QCOMPARE(bar->GetWindowText(), QStringLiteral("Waiting"));
        QCOMPARE(bar->DisplayText(), QStringLiteral("Waiting"));
        QCOMPARE(bar->accessibleDescription(), QStringLiteral("Waiting"));
        // Unlike SetPos, a text change only schedules the paint, so the count has to be awaited.
        QTRY_COMPARE(counter.count, 1); // invalidated, painted by the event loop
        bar->SetWindowText(QStringLiteral("Waiting")); // equal text: nothing happens
        QCoreApplication::processEvents();
        QCOMPARE(counter.count, 1);
        bar->SetWindowText(QString());
        QCOMPARE(bar->DisplayText(), QStringLiteral("50%"));
        QCOMPARE(bar->accessibleDescription(), QStringLiteral("50%"));
    }

    void accessibleDescriptionFollowsPosition()
    {
        auto bar = ShownBar(60);
        bar->SetRange(0, 1000);
        bar->SetPos(5); // 0.5 %: no repaint on 60 pixels, the description still follows
        QCOMPARE(bar->accessibleDescription(), QStringLiteral("0%"));
        // 99.9 is truncated, not rounded, so 100% is not announced before the end is reached.
        bar->SetPos(999);
        QCOMPARE(bar->accessibleDescription(), QStringLiteral("99%"));
    }
};

QTEST_MAIN(TestLabeledProgressCtrl)
#include "tst_labeledprogressctrl.moc"
