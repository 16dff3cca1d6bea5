/*
 * Puts two progress bars and a time label on one panel, drives them to known values and compares a
 * few grabbed pixels with the controls' own colours. The label runs on a local counter, which
 * makes its text predictable. The picture is saved before the pixel checks, so it is there to look
 * at even when one of them fails.
 */
#include <QtTest>

#include <QDir>
#include <QVBoxLayout>

#include "controls/CLabeledProgressCtrl.h"
#include "app/CTimeLabel.h"
#include "controls/DialogUnits.h"

// Renders the two bars and the time label as the dialog stacks them and saves
// the picture as progress_snapshot.png in the build folder, for a look by eye.
class TestProgressSnapshot : public QObject
{
    Q_OBJECT
private slots:
    void snapshot()
    {
        qint64 now = 100;
        QWidget panel;
        panel.setFont(DialogUnits::DialogFont());
        auto *layout = new QVBoxLayout(&panel);
        auto *fileBar = new CLabeledProgressCtrl(&panel);
        // The label reads now by reference, so adding to now moves its clock. Declared before
        // panel, now outlives the label.
        auto *timeLabel = new CTimeLabel(&panel, [&now] { return now; });
        auto *totalBar = new CLabeledProgressCtrl(&panel);
        timeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        for (QWidget *w : {static_cast<QWidget *>(fileBar), static_cast<QWidget *>(timeLabel),
                           static_cast<QWidget *>(totalBar)}) {
            // The pixel columns checked below count on this width of 300.
            w->setFixedSize(300, 20);
            layout->addWidget(w);
        }
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));

        fileBar->SetRange(0, 1000);
        fileBar->SetPos(487); // the text straddles the split
        totalBar->SetRange(0, 150);
        totalBar->SetPos(112);
        timeLabel->SetPrefix(QStringLiteral("Remaining time: "));
        timeLabel->SetTotal(1000000);
        timeLabel->Start();
        now += 20;
        // After 20 seconds 800000 bytes are left: 800000 * 20 / 200000 = 80 seconds, or 00:01:20.
        timeLabel->AddProgress(200000);
        QCOMPARE(timeLabel->GetText(), QStringLiteral("Remaining time: 00:01:20"));

        // This format makes every pixel opaque, so pixel() can be compared directly with
        // QColor::rgb().
        const QImage image = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString path = QDir(QStringLiteral(QT_TESTCASE_BUILDDIR)).filePath(QStringLiteral("progress_snapshot.png"));
        QVERIFY(image.save(path));

        const QPoint fileAt = fileBar->mapTo(&panel, QPoint(0, 0));
        const QPoint timeAt = timeLabel->mapTo(&panel, QPoint(0, 0));
        const QPoint totalAt = totalBar->mapTo(&panel, QPoint(0, 0));
        // 48.7 % of 300 pixels is 146; 112/150 of 300 is 224.
        QCOMPARE(image.pixel(fileAt + QPoint(145, 1)), fileBar->BarColor().rgb());
        // 487 * 300 / 1000 = 146.1: columns 0 to 145 belong to the bar and 146 is the first of the
        // track.
        QCOMPARE(image.pixel(fileAt + QPoint(146, 1)), fileBar->TrackColor().rgb());
        QCOMPARE(image.pixel(totalAt + QPoint(223, 1)), totalBar->BarColor().rgb());
        QCOMPARE(image.pixel(totalAt + QPoint(224, 1)), totalBar->TrackColor().rgb());
        // The text is right-aligned, so this corner shows the bare background.
        QCOMPARE(image.pixel(timeAt + QPoint(1, 1)), timeLabel->BackgroundColor().rgb());
        // Some dark text pixels at the label's right end (right-aligned text).
        int dark = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 150; x < 300; ++x)
                dark += qGray(image.pixel(timeAt + QPoint(x, y))) < 80 ? 1 : 0;
        QVERIFY(dark > 0);
    }
};

QTEST_MAIN(TestProgressSnapshot)
#include "tst_progresssnapshot.moc"
