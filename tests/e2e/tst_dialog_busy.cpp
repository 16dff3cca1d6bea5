#include <QtTest>

#include "app/CUpdateDlg.h"
#include "tests/e2e/EngineFixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace EngineFixture;

namespace {

// A click through the top-level window at the centre of a widget, as a user's.
void Click(QWidget *widget)
{
    QWidget *window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, widget->rect().center()));
}

QString Text(CUpdateDlg &dlg, int id)
{
    return dlg.Control(id)->property("text").toString();
}

// The road, port and rate controls of the serial road and the LAN road.
const QList<int> kRoadControls = {CUpdateDlg::IDC_SERIAL, CUpdateDlg::IDC_LAN,  CUpdateDlg::IDC_COM1,
                                  CUpdateDlg::IDC_COM2,   CUpdateDlg::IDC_COM3, CUpdateDlg::IDC_COM4,
                                  CUpdateDlg::IDC_BAUDRATE, CUpdateDlg::IDOK};

// Answers the real message boxes as they come, through their windows: a
// repeating check that runs in whatever event loop is current (a box's own).
class BoxAnswerer : public QObject
{
public:
    BoxAnswerer()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { Look(); });
        m_timer.start(20);
    }
    // Texts of every box seen, in order.
    QStringList seen;
    // The question of a Cancel is left open for the test; if it is still open
    // when this deadline passes, it is closed here and counted as outliving.
    QDeadlineTimer questionDeadline{QDeadlineTimer::Forever};
    bool questionOutlived = false;

private:
    void Look()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (seen.isEmpty() || seen.last() != box->text() || m_last != box)
            seen << box->text();
        m_last = box;
        if (box->text() == QLatin1String("Cancel Update?")) {
            if (questionDeadline.hasExpired()) {
                questionOutlived = true;
                Click(box->button(QMessageBox::No));
            }
            return;
        }
        QAbstractButton *answer = box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok);
        if (answer)
            Click(answer);
    }

    QTimer m_timer;
    QPointer<QMessageBox> m_last;
};

} // namespace

// The dialog while an update is under way, through its window: what Start
// locks, and a "Cancel Update?" box that the update's own end overtakes.
class TestDialogBusy : public QObject
{
    Q_OBJECT

    QTemporaryDir m_package;

    static void Shorten(CUpdateDlg &dlg)
    {
        CUpdateDlg::Timings timings;
        timings.engine.rebootWait = 300ms;
        timings.lanResetWait = 300ms;
        timings.engine.serialPoll = 20ms;
        dlg.SetTimings(timings);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(SimProcess::MakeSample(m_package.path(), 1000));
        TheFileServer().SetPort(FreePort());
    }

    // A click on LAN, another COM port or the baud rate while Start talks to
    // the instrument does nothing: the controls are locked as during the
    // transfer, and the Start goes on to "Press any key".
    void startLocksTheRoad_data()
    {
        QTest::addColumn<int>("control");
        QTest::newRow("LAN") << int(CUpdateDlg::IDC_LAN);
        QTest::newRow("COM2") << int(CUpdateDlg::IDC_COM2);
        QTest::newRow("baud rate") << int(CUpdateDlg::IDC_BAUDRATE);
    }
    void startLocksTheRoad()
    {
        QFETCH(int, control);
        SerialSim serial;
        QVERIFY(serial.Start({"--package", m_package.path(), "--key-delay", "600000"}));
        QStringList boxes;
        CUpdateDlg dlg;
        dlg.SetExeFolder(m_package.path());
        Shorten(dlg);
        dlg.SetMessageBoxHandler([&](QMessageBox::Icon, const QString &text, QMessageBox::StandardButtons buttons) {
            boxes << text;
            return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
        dlg.OnInitDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        Click(dlg.Control(CUpdateDlg::IDOK));
        QVERIFY(dlg.IsStarting());
        for (int id : kRoadControls)
            QVERIFY2(!dlg.Control(id)->isEnabled(), qPrintable(QString::number(id)));
        QCOMPARE(Text(dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Cancel"));
        Click(dlg.Control(control));
        if (control == CUpdateDlg::IDC_BAUDRATE)
            QVERIFY(!static_cast<QComboBox *>(dlg.Control(control))->view()->isVisible());
        QVERIFY(dlg.IsStarting()); // not abandoned
        QCOMPARE(dlg.Connection(), 0);
        QCOMPARE(dlg.ComPort(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(Text(dlg, CUpdateDlg::IDC_STATIC_INFO),
                                  QStringLiteral("Press any key on the Tavrin to start update"), 30000);
        QTRY_VERIFY(!dlg.IsStarting());
        QVERIFY(dlg.IsWorkerRunning());
        QVERIFY(!dlg.Control(CUpdateDlg::IDC_LAN)->isEnabled());
        QCOMPARE(boxes.size(), 1); // the 40-minute question only
    }

    // Start fails at the instrument's silence: the controls are free again,
    // the dialog idle on the serial road; Esc during it still asked first.
    void failedStartUnlocks()
    {
        SerialSim serial;
        QVERIFY(serial.Start({"--package", m_package.path(), "--fault", "silent"}));
        QStringList boxes;
        CUpdateDlg dlg;
        dlg.SetExeFolder(m_package.path());
        Shorten(dlg);
        dlg.SetMessageBoxHandler([&](QMessageBox::Icon, const QString &text, QMessageBox::StandardButtons buttons) {
            boxes << text;
            if (text == QLatin1String("Cancel Update?"))
                return QMessageBox::No;
            return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
        dlg.OnInitDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        Click(dlg.Control(CUpdateDlg::IDOK));
        QVERIFY(dlg.IsStarting());
        QTest::keyClick(dlg.windowHandle(), Qt::Key_Escape);
        QCOMPARE(boxes.last(), QStringLiteral("Cancel Update?"));
        QVERIFY(dlg.IsStarting());
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsStarting(), 60000);
        QCOMPARE(boxes.last(), ConnectionMessage("Tavrin"));
        for (int id : kRoadControls)
            QVERIFY2(dlg.Control(id)->isEnabled(), qPrintable(QString::number(id)));
        QCOMPARE(Text(dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Close"));
        // Idle: LAN may be chosen again.
        Click(dlg.Control(CUpdateDlg::IDC_LAN));
        QCOMPARE(dlg.Connection(), 1);
    }

    // "Cancel Update?" left open while the update ends by itself: the box
    // goes with the update. On success the dialog has ended and no window is
    // left; on failure the dialog is idle again.
    void cancelQuestionEndsWithTheUpdate_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("success") << QStringList{} << true;
        QTest::newRow("failure") << QStringList{"--fault", "no-ack", "--fault-at", "2"} << false;
    }
    void cancelQuestionEndsWithTheUpdate()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(bool, succeeds);
        SerialSim serial;
        QVERIFY(serial.Start(QStringList{"--package", m_package.path(), "--key-delay", "1500"} + simArguments));
        BoxAnswerer answerer;
        auto dlg = std::make_unique<CUpdateDlg>();
        dlg->SetExeFolder(m_package.path());
        Shorten(*dlg);
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        dlg->OnInitDialog();
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));

        Click(dlg->Control(CUpdateDlg::IDOK)); // the 40-minute question is answered Yes
        QTRY_COMPARE_WITH_TIMEOUT(Text(*dlg, CUpdateDlg::IDC_STATIC_INFO),
                                  QStringLiteral("Press any key on the Tavrin to start update"), 30000);
        // The operator asks to cancel and leaves the question open; the
        // update runs on to its end meanwhile. The click returns once the
        // question has gone.
        answerer.questionDeadline.setRemainingTime(60000);
        Click(dlg->Control(CUpdateDlg::IDCANCEL));
        QVERIFY2(!answerer.questionOutlived, qPrintable(answerer.seen.join('|')));
        QVERIFY(answerer.seen.contains(QStringLiteral("Cancel Update?")));
        QCOMPARE(answerer.seen.last(), succeeds ? QStringLiteral("Update successful       ")
                                                : QStringLiteral("No request!     \nUpdate failed"));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        if (succeeds) {
            QCOMPARE(finished.size(), 1);
            for (QWidget *window : QApplication::topLevelWidgets())
                QVERIFY2(!window->isVisible(), qPrintable(window->metaObject()->className()));
        } else {
            QCOMPARE(finished.size(), 0);
            QTRY_COMPARE(Text(*dlg, CUpdateDlg::IDC_STATIC_INFO), QStringLiteral("Select connection and start update"));
            QCOMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Close"));
            QVERIFY(dlg->IsWorkerRunning()); // re-armed, not cancelled
        }
    }
};

QTEST_MAIN(TestDialogBusy)
#include "tst_dialog_busy.moc"
