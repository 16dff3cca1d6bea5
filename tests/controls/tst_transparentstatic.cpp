#include <QtTest>

#include <QLabel>
#include <QPainter>
#include <QScreen>

#include "controls/CTransparentStatic.h"

namespace {

const QColor kTextColor(255, 0, 0);

// A picture without red, different in every column and row, so each pixel of
// the label can be told apart as picture, glyph, or something else.
QImage MakePicture(QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, qRgb(0, 60 + (x * 3) % 190, 60 + (y * 5) % 190));
    return img;
}

// True when the pixel is the picture's pixel, possibly blended with the
// text colour (anti-aliased glyph edges): red = a*255, rest = (1-a)*picture.
bool IsPictureOrGlyph(QRgb seen, QRgb picture)
{
    const double a = qRed(seen) / 255.0;
    return qAbs(qGreen(seen) - (1 - a) * qGreen(picture)) <= 4
        && qAbs(qBlue(seen) - (1 - a) * qBlue(picture)) <= 4;
}

// The window as it is on screen (its backing store), not a fresh rendering,
// so remnants of earlier paints would show.
QImage OnScreen(QWidget *window)
{
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestTransparentStatic : public QObject
{
    Q_OBJECT
private slots:
    void pictureShowsUnderText_data();
    void pictureShowsUnderText();
    void shorterTextLeavesNoTrace_data();
    void shorterTextLeavesNoTrace();

private:
    struct Scene
    {
        std::unique_ptr<QWidget> window;
        CTransparentStatic *label = nullptr;
        QImage picture;
    };
    static Scene MakeScene(bool pictureIsSibling);
};

TestTransparentStatic::Scene TestTransparentStatic::MakeScene(bool pictureIsSibling)
{
    Scene s;
    s.window = std::make_unique<QWidget>();
    s.window->setFixedSize(240, 60);
    s.picture = MakePicture(s.window->size());
    if (pictureIsSibling) {
        // The dialog's picture control lies below the label.
        auto *pic = new QLabel(s.window.get());
        pic->setPixmap(QPixmap::fromImage(s.picture));
        pic->setGeometry(0, 0, 240, 60);
    } else {
        // The dialog paints the picture as its own background.
        QPalette pal = s.window->palette();
        pal.setBrush(QPalette::Window, QBrush(s.picture));
        s.window->setPalette(pal);
        s.window->setAutoFillBackground(true);
    }
    s.label = new CTransparentStatic(QStringLiteral("WWWWWWWWWW"), s.window.get());
    QFont f = s.label->font();
    f.setPixelSize(26);
    f.setBold(true);
    s.label->setFont(f);
    s.label->SetTextColor(kTextColor);
    s.label->setGeometry(10, 10, 220, 40);
    s.window->show();
    return s;
}

void TestTransparentStatic::pictureShowsUnderText_data()
{
    QTest::addColumn<bool>("pictureIsSibling");
    QTest::newRow("picture control below") << true;
    QTest::newRow("parent's background") << false;
}

void TestTransparentStatic::pictureShowsUnderText()
{
    QFETCH(bool, pictureIsSibling);
    Scene s = MakeScene(pictureIsSibling);
    QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));
    const QImage shot = OnScreen(s.window.get());

    int glyph = 0, picture = 0;
    const QRect r = s.label->geometry();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb seen = shot.pixel(x, y), pic = s.picture.pixel(x, y);
            QVERIFY2(IsPictureOrGlyph(seen, pic),
                     qPrintable(QStringLiteral("foreign pixel at %1,%2").arg(x).arg(y)));
            if (seen == pic)
                ++picture;
            else if (seen == kTextColor.rgb())
                ++glyph;
        }
    }
    QVERIFY(glyph > 100);           // the text is there, in its colour
    QVERIFY(picture > glyph);       // and the picture around and between it
}

void TestTransparentStatic::shorterTextLeavesNoTrace_data()
{
    QTest::addColumn<bool>("pictureIsSibling");
    QTest::addColumn<bool>("immediate");
    QTest::newRow("picture below, SetText") << true << true;
    QTest::newRow("picture below, setText") << true << false;
    QTest::newRow("background, SetText") << false << true;
}

void TestTransparentStatic::shorterTextLeavesNoTrace()
{
    QFETCH(bool, pictureIsSibling);
    QFETCH(bool, immediate);
    Scene s = MakeScene(pictureIsSibling);
    QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));

    // The area right of where the short text ends carries the long text now.
    const QRect r = s.label->geometry();
    const QRect tail(r.left() + 30, r.top(), r.width() - 30, r.height());
    auto glyphsInTail = [&](const QImage &shot) {
        int n = 0;
        for (int y = tail.top(); y <= tail.bottom(); ++y)
            for (int x = tail.left(); x <= tail.right(); ++x)
                n += shot.pixel(x, y) != s.picture.pixel(x, y);
        return n;
    };
    QVERIFY(glyphsInTail(OnScreen(s.window.get())) > 100);

    if (immediate) {
        s.label->SetText(QStringLiteral("i"));
    } else {
        static_cast<QLabel *>(s.label)->setText(QStringLiteral("i"));
        QTRY_COMPARE(glyphsInTail(OnScreen(s.window.get())), 0);
    }
    const QImage after = OnScreen(s.window.get());
    QCOMPARE(glyphsInTail(after), 0);
    // The short text itself is drawn.
    int glyph = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x < tail.left(); ++x)
            glyph += after.pixel(x, y) == kTextColor.rgb();
    QVERIFY(glyph > 10);
}

QTEST_MAIN(TestTransparentStatic)
#include "tst_transparentstatic.moc"
