/*
 * Checks the About dialog's texts, layout, link and focus, the environment settings that replace
 * the maker's details, and the pictures built into the program. The dialog tests build their own
 * CAboutDlg and find its children by object name, so renaming a child makes findChild() return
 * null and the test crash. The maker's variables are cleared before and after each test and data
 * row, so a test sees the defaults unless it sets them, which it must do before it builds the
 * dialog.
 */
#include <QtTest>

#include <QLabel>
#include <QPushButton>

#include "app/CAboutDlg.h"
#include "controls/CLinkLabel.h"
#include "controls/DialogUnits.h"
#include "app/MakerInfo.h"

namespace {
// The order counts: makerSettings() pairs these by index with its url, text and notice.
const char *const kSettings[] = {"TAVRIN_MAKER_URL", "TAVRIN_MAKER_LINK_TEXT", "TAVRIN_MAKER_NOTICE"};
}

class TestAboutDlg : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup() { init(); }
    void captionAndTexts();
    void logoKeepsItsSize();
    void linkOpensMakerSite();
    void geometryFromDialogUnits();
    void okHasFocusAndCloses();
    void makerSettings_data();
    void makerSettings();
    void artwork_data();
    void artwork();
};

void TestAboutDlg::init()
{
    // The shell that starts the tests may have these set, which would change the expected default
    // texts.
    for (const char *name : kSettings)
        qunsetenv(name);
}

void TestAboutDlg::captionAndTexts()
{
    CAboutDlg dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("About Tavrin Update"));
    QCOMPARE(dlg.Version(), QStringLiteral("1b50"));
    const QStringList lines = dlg.findChild<QLabel *>(QStringLiteral("lblInfo"))->text().split(QLatin1Char('\n'));
    QCOMPARE(lines, (QStringList{QStringLiteral("Tavrin Update Software"), QStringLiteral("Version 1b50"),
                                 QStringLiteral("Copyright (C) The TavrinUpdate authors")}));
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("lblVisit"))->text(), QStringLiteral("Visit us:"));
    auto *ok = dlg.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(ok->isDefault());
    auto *link = dlg.findChild<CLinkLabel *>(QStringLiteral("lnkWeb"));
    // The visible text leaves out the scheme, while Target() keeps the full address.
    QCOMPARE(link->text(), QStringLiteral("example.com/tavrin"));
    QCOMPARE(link->Target(), QStringLiteral("https://example.com/tavrin"));
    QVERIFY(link->font().underline());
}

void TestAboutDlg::logoKeepsItsSize()
{
    CAboutDlg dlg;
    auto *logo = dlg.findChild<QLabel *>(QStringLiteral("picLogo"));
    QCOMPARE(logo->pixmap().size(), QSize(200, 38));
    QCOMPARE(logo->size(), QSize(200, 38));
    // Only the position follows dialog units; the 1 by 1 size just completes the rectangle and is
    // not compared.
    QCOMPARE(logo->pos(), DialogUnits::ToPixels(dlg.font(), QRect(7, 7, 1, 1)).topLeft());

    // The picture is on the dialog, pixel for pixel.
    const QImage shot = dlg.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Both images get the same 32-bit format, so their pixel values can be compared directly.
    const QImage want = QImage(QStringLiteral(":/images/logo.png")).convertToFormat(QImage::Format_ARGB32);
    int same = 0, opaque = 0;
    for (int y = 0; y < want.height(); ++y) {
        for (int x = 0; x < want.width(); ++x) {
            // Pixels that are not fully opaque blend with the dialog behind them and would differ
            // from the file.
            if (qAlpha(want.pixel(x, y)) != 255)
                continue;
            ++opaque;
            // The comparison counts as 0 or 1. One picture pixel is taken for one widget pixel,
            // which needs a screen scale of 1.
            same += shot.pixel(logo->x() + x, logo->y() + y) == want.pixel(x, y);
        }
    }
    // Without this a fully transparent logo would pass as 0 equal to 0. The picture has 200 x 38 =
    // 7600 pixels in all.
    QVERIFY(opaque > 500);
    QCOMPARE(same, opaque);
}

void TestAboutDlg::linkOpensMakerSite()
{
    CAboutDlg dlg;
    auto *link = dlg.findChild<CLinkLabel *>(QStringLiteral("lnkWeb"));
    QList<QUrl> opened;
    // Records the address for the comparison below; opened is captured by reference and so has to
    // exist when the click comes.
    link->SetOpener([&](const QUrl &url) {
        opened << url;
        return true;
    });
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/tavrin"))});
    QVERIFY(dlg.isVisible()); // the dialog stays open
}

void TestAboutDlg::geometryFromDialogUnits()
{
    CAboutDlg dlg;
    const QFont f = dlg.font();
    // Dialog units scale with the font, so the expected pixels are worked out from the dialog's
    // own font; fixed numbers would fail with another one.
    auto px = [&](int x, int y, int w, int h) { return DialogUnits::ToPixels(f, QRect(x, y, w, h)); };
    QCOMPARE(dlg.size(), px(0, 0, 211, 95).size());
    QCOMPARE(dlg.findChild<QPushButton *>(QStringLiteral("btnOk"))->geometry(), px(154, 7, 50, 14));
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("lblInfo"))->geometry(), px(7, 40, 155, 30));
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("lblVisit"))->geometry(), px(57, 80, 25, 8));

    // The link starts where its template places it and is as wide as its text.
    auto *link = dlg.findChild<CLinkLabel *>(QStringLiteral("lnkWeb"));
    QCOMPARE(link->pos(), px(89, 80, 54, 8).topLeft());
    QCOMPARE(link->size(), link->fontMetrics().size(0, link->text()));
}

void TestAboutDlg::okHasFocusAndCloses()
{
    CAboutDlg dlg;
    dlg.show();
    // Only an active window gives its children keyboard focus, and that may arrive a little later,
    // hence the retrying check below.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    auto *ok = dlg.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QTRY_VERIFY(ok->hasFocus());
    QTest::keyClick(ok, Qt::Key_Space);
    // Tells OK apart from a plain close, which would leave Rejected.
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QVERIFY(!dlg.isVisible());
}

void TestAboutDlg::makerSettings_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("wantUrl");
    QTest::addColumn<QString>("wantText");
    QTest::addColumn<QString>("wantNotice");
    const QString defUrl = QStringLiteral("https://example.com/tavrin");
    const QString defText = QStringLiteral("example.com/tavrin");
    const QString defNotice = QStringLiteral("Copyright (C) The TavrinUpdate authors");
    // QString() is null and leaves a variable unset, unlike the "" in the last row, which sets it
    // to an empty value.
    QTest::newRow("defaults") << QString() << QString() << QString() << defUrl << defText << defNotice;
    QTest::newRow("all set") << "https://maker.example.org/support/" << "Maker Support" << "(C) Maker & Sons"
                             << "https://maker.example.org/support/" << "Maker Support" << "(C) Maker & Sons";
    // With no link text given, it comes from the address: the scheme and the closing slash go,
    // leaving "maker.example.org".
    QTest::newRow("address only") << "https://maker.example.org/" << QString() << QString()
                                  << "https://maker.example.org/" << "maker.example.org" << defNotice;
    // Spaces alone and an empty value both have to fall back to the defaults.
    QTest::newRow("blank values") << "  " << " " << "" << defUrl << defText << defNotice;
}

void TestAboutDlg::makerSettings()
{
    QFETCH(QString, url);
    QFETCH(QString, text);
    QFETCH(QString, notice);
    QFETCH(QString, wantUrl);
    QFETCH(QString, wantText);
    QFETCH(QString, wantNotice);
    const QString values[] = {url, text, notice};
    // Tests for null rather than empty, so that the "" of "blank values" does reach the
    // environment.
    for (int i = 0; i < 3; ++i)
        if (!values[i].isNull())
            qputenv(kSettings[i], values[i].toUtf8());

    QCOMPARE(MakerInfo::WebTarget(), wantUrl);
    QCOMPARE(MakerInfo::WebText(), wantText);
    QCOMPARE(MakerInfo::NoticeLine(), wantNotice);

    CAboutDlg dlg;
    auto *link = dlg.findChild<CLinkLabel *>(QStringLiteral("lnkWeb"));
    QCOMPARE(link->text(), wantText);
    QCOMPARE(link->Target(), wantUrl);
    QCOMPARE(link->toolTip(), wantUrl);
    // Takes everything from the third line on, so a notice followed by a further line would fail.
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("lblInfo"))->text().section(QLatin1Char('\n'), 2), wantNotice);
}

void TestAboutDlg::artwork_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    // The logo's size is also fixed in logoKeepsItsSize(); a picture of another size needs both
    // changed.
    QTest::newRow("background") << ":/images/background.png" << QSize(375, 250);
    QTest::newRow("logo") << ":/images/logo.png" << QSize(200, 38);
    QTest::newRow("icon") << ":/icons/TavrinUpdate.png" << QSize(256, 256);
}

void TestAboutDlg::artwork()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // A missing resource gives a null image of size 0 by 0, which the size check catches.
    const QImage img(path);
    QCOMPARE(img.size(), size);
    // Not a blank canvas: the picture has more than a handful of colours.
    QSet<QRgb> colours;
    // Every third pixel each way is enough: the logo still gives 67 x 13 = 871 samples, well above
    // the 50 colours asked for.
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            colours.insert(img.pixel(x, y));
    QVERIFY(colours.size() > 50);
}

QTEST_MAIN(TestAboutDlg)
#include "tst_aboutdlg.moc"
