/*
 * Checks the texts, layout, icon and closing of CIncompatibleDlg by finding its child widgets by
 * object name and comparing their properties with fixed values. Each test builds its own dialog on
 * the stack, so no widget state passes from one to the next. Expected rectangles are given in
 * dialog units and converted with the dialog's own font, so they follow the font the platform
 * supplies. The window is shown just where a test needs pixels, visibility or focus.
 */
#include <QtTest>

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "app/CIncompatibleDlg.h"
#include "controls/CLinkLabel.h"
#include "controls/DialogUnits.h"

class TestIncompatibleDlg : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void captionAndTexts();
    void applicationIconAtTheLeft();
    void fromSitesLeftOfLink();
    void geometryFromDialogUnits();
    void noInitialFocusEnterCloses();
};

void TestIncompatibleDlg::initTestCase()
{
    // Cleared before any dialog exists, so that values inherited from the shell cannot reach the
    // link text and target compared in captionAndTexts.
    qunsetenv("TAVRIN_MAKER_URL");
    qunsetenv("TAVRIN_MAKER_LINK_TEXT");
}

void TestIncompatibleDlg::captionAndTexts()
{
    CIncompatibleDlg dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("TavrinUpdate"));
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("lblMessage"))->text(),
             QStringLiteral("The instrument software you have tried to install is not compatible with your hardware."));
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("lblDownload"))->text(),
             QStringLiteral("Please download the appropriate instrument software"));
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("lblFrom"))->text(), QStringLiteral("from internet"));
    auto *link = dlg.findChild<CLinkLabel *>(QStringLiteral("lnkWeb"));
    QCOMPARE(link->text(), QStringLiteral("example.com/tavrin"));
    // The target carries the scheme that the visible text leaves out, so the two need separate
    // checks.
    QCOMPARE(link->Target(), QStringLiteral("https://example.com/tavrin"));
    QVERIFY(link->font().underline());
    auto *ok = dlg.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(ok->isDefault());

    // The first message needs its two lines: it wraps inside its control.
    auto *message = dlg.findChild<QLabel *>(QStringLiteral("lblMessage"));
    QVERIFY(message->wordWrap());
    // On a single line the text would be wider than the label, so wrapping really happens; the
    // next check shows that the wrapped text still fits the label's height.
    QVERIFY(message->fontMetrics().horizontalAdvance(message->text()) > message->width());
    QVERIFY(message->heightForWidth(message->width()) <= message->height());
}

void TestIncompatibleDlg::applicationIconAtTheLeft()
{
    CIncompatibleDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto *icon = dlg.findChild<QLabel *>(QStringLiteral("picIcon"));
    QVERIFY(icon->isVisible());
    // Just the top left corner of the converted rectangle is used, which is why its size is a
    // dummy 1 by 1. The icon stays 32 by 32 pixels whatever the font.
    QCOMPARE(icon->geometry(), QRect(DialogUnits::ToPixels(dlg.font(), QRect(7, 12, 1, 1)).topLeft(), QSize(32, 32)));
    QVERIFY(icon->geometry().right() < dlg.findChild<QLabel *>(QStringLiteral("lblMessage"))->x());

    // The pixels on the dialog are the application icon's.
    const QImage want = QIcon(QStringLiteral(":/icons/TavrinUpdate.png")).pixmap(32, 32).toImage()
                            .convertToFormat(QImage::Format_ARGB32);
    const QImage shot = dlg.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0, same = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Pixels that are not fully opaque blend with the dialog's background, so they cannot
            // be compared exactly.
            if (qAlpha(want.pixel(x, y)) != 255)
                continue;
            ++opaque;
            same += shot.pixel(icon->x() + x, icon->y() + y) == want.pixel(x, y);
        }
    }
    // Without this floor an empty picture would pass the next check as 0 == 0. The full square has
    // 1024 pixels.
    QVERIFY(opaque > 300);
    QCOMPARE(same, opaque);
}

void TestIncompatibleDlg::fromSitesLeftOfLink()
{
    CIncompatibleDlg dlg;
    auto *from = dlg.findChild<QLabel *>(QStringLiteral("lblFrom"));
    auto *link = dlg.findChild<CLinkLabel *>(QStringLiteral("lnkWeb"));
    const QFontMetrics fm = from->fontMetrics();
    // One line high and one word wide: "from" shows, "internet" does not.
    QVERIFY(fm.horizontalAdvance(QStringLiteral("from")) <= from->width());
    QVERIFY(fm.horizontalAdvance(QStringLiteral("from internet")) > from->width());
    QVERIFY(from->height() < 2 * fm.height());
    QCOMPARE(from->y(), link->y());
    // QRect::right() is x + width - 1, so the strict comparison lets the two controls touch but
    // not overlap.
    QVERIFY(from->geometry().right() < link->x());
}

void TestIncompatibleDlg::geometryFromDialogUnits()
{
    CIncompatibleDlg dlg;
    auto px = [&](int x, int y, int w, int h) { return DialogUnits::ToPixels(dlg.font(), QRect(x, y, w, h)); };
    QCOMPARE(dlg.size(), px(0, 0, 219, 81).size());
    QCOMPARE(dlg.findChild<QPushButton *>(QStringLiteral("btnOk"))->geometry(), px(85, 60, 50, 14));
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("lblMessage"))->geometry(), px(35, 5, 172, 20));
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("lblDownload"))->geometry(), px(35, 30, 175, 8));
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("lblFrom"))->geometry(), px(35, 40, 15, 8));
    auto *link = dlg.findChild<CLinkLabel *>(QStringLiteral("lnkWeb"));
    // The position comes from dialog units, but the 60 by 8 size is not used: the link is as large
    // as its text.
    QCOMPARE(link->pos(), px(55, 40, 60, 8).topLeft());
    QCOMPARE(link->size(), link->fontMetrics().size(0, link->text()));
}

void TestIncompatibleDlg::noInitialFocusEnterCloses()
{
    CIncompatibleDlg dlg;
    dlg.show();
    // Focus depends on the window being active; waiting for it to be exposed would not be enough.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    auto *ok = dlg.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(!ok->hasFocus());
    // Either no widget has the focus or the dialog itself does; both mean that no child control
    // took it.
    QVERIFY(dlg.focusWidget() == nullptr || dlg.focusWidget() == &dlg);
    // The default button still answers Enter.
    QTest::keyClick(&dlg, Qt::Key_Return);
    // A fresh QDialog has the result Rejected, so Accepted shows that the key press went through
    // the button.
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QVERIFY(!dlg.isVisible());
}

QTEST_MAIN(TestIncompatibleDlg)
#include "tst_incompatibledlg.moc"
