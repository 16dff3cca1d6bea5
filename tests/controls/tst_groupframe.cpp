#include <QtTest>

#include "controls/CGroupFrame.h"

// The frame as it is painted: the border where BorderTop says, the title on
// it with a gap in the line, and nothing of the frame inside InsideRect.
class TestGroupFrame : public QObject
{
    Q_OBJECT

    static QImage Paint(CGroupFrame &frame)
    {
        frame.resize(200, 120);
        return frame.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    static bool IsBackground(const CGroupFrame &frame, QRgb pixel)
    {
        return QColor(pixel) == frame.palette().color(QPalette::Window);
    }

private slots:
    void borderAndTitle_data()
    {
        QTest::addColumn<bool>("flat");
        QTest::newRow("flat") << true;
        QTest::newRow("etched") << false;
    }
    void borderAndTitle()
    {
        QFETCH(bool, flat);
        QWidget window;
        window.setAutoFillBackground(true);
        auto *frame = new CGroupFrame(QStringLiteral("Progress"), &window);
        frame->setFlat(flat);
        const QImage image = Paint(*frame);
        const int top = frame->BorderTop();
        QCOMPARE(top, frame->fontMetrics().height() / 2);
        // The border: the left, right and bottom edges and the top line right of the title.
        QVERIFY(!IsBackground(*frame, image.pixel(0, 60)));
        QVERIFY(!IsBackground(*frame, image.pixel(frame->width() - 1, 60)));
        QVERIFY(!IsBackground(*frame, image.pixel(100, frame->height() - 1)));
        QVERIFY(!IsBackground(*frame, image.pixel(frame->width() - 5, top)));
        // Above the line nothing but the title; the line has a gap behind the title.
        QVERIFY(IsBackground(*frame, image.pixel(frame->width() - 5, top - 2)));
        const int titleRight = frame->fontMetrics().averageCharWidth() + frame->fontMetrics().horizontalAdvance("Progress");
        bool gap = false;
        for (int x = frame->fontMetrics().averageCharWidth(); x < titleRight && !gap; ++x)
            gap = IsBackground(*frame, image.pixel(x, top));
        QVERIFY(gap);
        // Inside is untouched.
        const QRect inside = frame->InsideRect();
        QVERIFY(inside.top() >= frame->fontMetrics().height());
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                QVERIFY2(IsBackground(*frame, image.pixel(x, y)), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    }

    void takesNoPointer()
    {
        QWidget window;
        window.resize(200, 120);
        auto *frame = new CGroupFrame(QStringLiteral("Connection"), &window);
        frame->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.childAt(100, 60), nullptr); // the click goes to the window
        QCOMPARE(frame->focusPolicy(), Qt::NoFocus);
    }
};

QTEST_MAIN(TestGroupFrame)
#include "tst_groupframe.moc"
