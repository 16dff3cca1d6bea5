/*
 * Compares the rectangles of the dialog's controls with each other, with the frames around them
 * and with the texts they show. One dialog is built and shown in initTestCase and shared by the
 * checks, which read it and change nothing. Controls are looked up by id, taken from the
 * DialogProbe lists or written out in the code. Several checks gather the offenders first and fail
 * once, so a single run names them together.
 */
#include <QtTest>

#include "fileserver/CFileServer.h"
#include "controls/CGroupFrame.h"
#include "app/CUpdateDlg.h"
#include "tests/app/DialogProbe.h"
#include "tests/support/TestPackage.h"

#include <QAbstractButton>
#include <QTemporaryDir>

using namespace DialogProbe;

// The dialog's layout as it comes out of the dialog units at the scale this
// run is given (the test is registered at 100, 125 and 150 %): no two
// controls overlap, and what a frame surrounds lies inside it, below its title.
class TestDialogLayout : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Built in initTestCase and released in cleanupTestCase, while the application object still
    // exists.
    std::unique_ptr<CUpdateDlg> m_dlg;

    static QString Describe(const QWidget *w)
    {
        const QRect r = w->geometry();
        return QStringLiteral("%1 (%2,%3 %4x%5)").arg(w->objectName()).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }

private slots:
    void initTestCase()
    {
        TestPackage::Write(m_dir.path(), "1.20\nRelease B\nTavrin\n");
        m_dlg = std::make_unique<CUpdateDlg>();
        m_dlg->SetExeFolder(m_dir.path());
        // Answers Ok at once, so that a message does not hold up the run waiting for a user.
        m_dlg->SetMessageBoxHandler([](QMessageBox::Icon, const QString &, QMessageBox::StandardButtons) {
            return QMessageBox::Ok;
        });
        m_dlg->OnInitDialog();
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
        qInfo("scale %s, font dpi %s: dialog %dx%d, dialog font height %d", qgetenv("QT_SCALE_FACTOR").constData(),
              qgetenv("QT_FONT_DPI").constData(), m_dlg->width(), m_dlg->height(), m_dlg->fontMetrics().height());
        // A picture of the dialog for the documentation, when asked for: the
        // LAN road with an address typed in.
        const QString shot = qEnvironmentVariable("TAVRIN_DIALOG_SHOT");
        // When a picture is asked for, the shared dialog stays on the LAN road for the checks that
        // follow.
        if (!shot.isEmpty()) {
            // Set before the click, since choosing LAN starts the server; port 0 lets the system
            // pick a free one.
            TheFileServer().SetPort(0);
            static_cast<QAbstractButton *>(m_dlg->Control(CUpdateDlg::IDC_LAN))->click();
            m_dlg->Control(CUpdateDlg::IDC_IPADDRESS)->setProperty("text", QStringLiteral("192.168.1.20"));
            QVERIFY(m_dlg->grab().save(shot));
        }
    }
    void cleanupTestCase() { m_dlg.reset(); }

    void controlsDoNotOverlap()
    {
        const QList<int> ids = ControlIds();
        QStringList overlaps;
        // Starting b at a + 1 takes each pair once and keeps a control from being compared with
        // itself.
        for (qsizetype a = 0; a < ids.size(); ++a) {
            for (qsizetype b = a + 1; b < ids.size(); ++b) {
                QWidget *first = m_dlg->Control(ids[a]);
                QWidget *second = m_dlg->Control(ids[b]);
                // Neighbours may touch: a control covering x 0 to 9 and one starting at 10 do not
                // intersect.
                if (first->geometry().intersects(second->geometry()))
                    overlaps << Describe(first) + " and " + Describe(second);
            }
        }
        QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join("; ")));
    }

    void everythingInsideTheDialog()
    {
        // geometry() is relative to the parent, so comparing it with rect() holds for direct
        // children of the dialog.
        for (int id : ControlIds() + BackgroundIds())
            QVERIFY2(m_dlg->rect().contains(m_dlg->Control(id)->geometry()), qPrintable(m_dlg->Control(id)->objectName()));
    }

    void framesSurroundTheirControls_data()
    {
        QTest::addColumn<int>("frame");
        QTest::addColumn<QList<int>>("inside");
        QTest::newRow("Serial") << int(CUpdateDlg::IDC_SERIAL_FRAME)
                                << QList<int>{1009, 1002, 1003, 1004, 1005, 1006};
        QTest::newRow("LAN") << int(CUpdateDlg::IDC_LAN_FRAME) << QList<int>{1010, 1007, 1013, 1008};
        // The -1 here and the -2 below are ids of frames, not error marks. This row repeats the
        // controls of the Serial and LAN rows, because they must lie inside the outer frame too.
        QTest::newRow("Connection") << -1 << QList<int>{1011, 1000, 1012, 1001, 1009, 1002, 1003, 1004, 1005, 1006,
                                                         1010, 1007, 1013, 1008};
        QTest::newRow("Progress") << -2 << QList<int>{1019, 1017, 1020, 1024, 1018};
    }
    void framesSurroundTheirControls()
    {
        QFETCH(int, frame);
        QFETCH(QList<int>, inside);
        // The cast gives null when the id does not belong to a CGroupFrame, and the QVERIFY stops
        // the row there.
        auto *box = qobject_cast<CGroupFrame *>(m_dlg->Control(frame));
        QVERIFY(box);
        // InsideRect is in the frame's own coordinates, and adding pos() brings it to the
        // dialog's. An inside area starting at (2,8) in a frame at (10,20) starts at (12,28).
        const QRect area = box->InsideRect().translated(box->pos());
        QStringList outside;
        for (int id : inside) {
            if (!area.contains(m_dlg->Control(id)->geometry()))
                outside << Describe(m_dlg->Control(id));
        }
        QVERIFY2(outside.isEmpty(), qPrintable(QStringLiteral("outside %1 (%2,%3 %4x%5): %6")
                                                   .arg(box->objectName())
                                                   .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())
                                                   .arg(outside.join("; "))));
    }

    void radiosTitleTheirFrames()
    {
        // Serial and LAN sit on the top edge of their frames as the titles.
        for (auto [radio, frame] : {std::pair{CUpdateDlg::IDC_SERIAL, CUpdateDlg::IDC_SERIAL_FRAME},
                                    std::pair{CUpdateDlg::IDC_LAN, CUpdateDlg::IDC_LAN_FRAME}}) {
            const QRect r = m_dlg->Control(radio)->geometry();
            const QRect f = m_dlg->Control(frame)->geometry();
            QVERIFY(f.contains(r));
            // The border line runs through the radio.
            const int border = f.top() + static_cast<CGroupFrame *>(m_dlg->Control(frame))->BorderTop();
            // Strictly between: a radio 12 high with its top at 20 has its bottom at 31 as QRect
            // counts it, so the border may lie from 21 to 30.
            QVERIFY(r.top() < border && border < r.bottom());
        }
    }

    void textsFitTheirControls()
    {
        // Radios and the fixed labels show their whole text.
        QStringList clipped;
        for (int id : {1000, 1001, 1003, 1004, 1005, 1006, 1009, 1013, 1020}) {
            QWidget *control = m_dlg->Control(id);
            // The size hint is the width the control asks for to show its whole text, so less than
            // that counts as clipped.
            if (control->sizeHint().width() > control->width())
                clipped << QStringLiteral("%1 needs %2, has %3").arg(control->objectName()).arg(control->sizeHint().width()).arg(control->width());
        }
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("; ")));
        for (int id : {CUpdateDlg::IDOK, CUpdateDlg::IDCANCEL}) {
            QWidget *button = m_dlg->Control(id);
            // Buttons are measured by their bare text, because a size hint would also include the
            // style's padding.
            const int text = button->fontMetrics().horizontalAdvance(button->property("text").toString());
            QVERIFY2(text < button->width(), qPrintable(button->objectName()));
        }
    }
};

QTEST_MAIN(TestDialogLayout)
#include "tst_dialoglayout.moc"
