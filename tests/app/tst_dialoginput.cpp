/*
 * Sends synthetic clicks, key presses and pointer moves to the main dialog and checks what an
 * operator would notice: focus, chosen radios, field texts, tooltips and messages. ShowDialog
 * gives a test its own fresh dialog over a package folder shared by the whole run. Message boxes
 * are replaced by a handler that records the text in m_boxes and returns m_answer. Tests that send
 * input to the dialog wait for Ready first, because keys need an active window. The file server is
 * shared by the process, so initTestCase sets its port once. The last test covers the about box.
 */
#include <QtTest>

#include "app/CAboutDlg.h"
#include "fileserver/CFileServer.h"
#include "controls/CIPAddressCtrl.h"
#include "controls/CLinkLabel.h"
#include "link/CPort.h"
#include "app/CUpdateDlg.h"
#include "tests/app/DialogProbe.h"
#include "tests/support/TestPackage.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolTip>

using namespace DialogProbe;

namespace {

const QString PortMessage = QStringLiteral("Please enter an integer between 1024 and 65535.");
const QString AddressMessage = QStringLiteral("Please enter an integer between 0 and 255 in each field of the IP address.");

} // namespace

// The main dialog driven as an operator drives it: the pointer and the keys
// go to the top-level window, which finds the control under the pointer and
// the widget with the focus by itself. Runs at the default scale and, as a
// second test, at 150 %.
class TestDialogInput : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Texts of the messages raised since the last ShowDialog, which empties the list. Comparing
    // the whole list also proves that no further message followed.
    QStringList m_boxes;
    // Declines the question that the serial road asks on Start; nothing here changes it.
    QMessageBox::StandardButton m_answer = QMessageBox::No;

    // The folder and the handler go in before OnInitDialog, so they are in place for whatever it
    // reads or reports. The handler captures this test object, so the dialog must not outlive it;
    // callers keep it in a local variable.
    std::unique_ptr<CUpdateDlg> ShowDialog()
    {
        m_boxes.clear();
        auto dlg = std::make_unique<CUpdateDlg>();
        dlg->SetExeFolder(m_dir.path());
        dlg->SetMessageBoxHandler([this](QMessageBox::Icon, const QString &text, QMessageBox::StandardButtons) {
            m_boxes.append(text);
            return m_answer;
        });
        dlg->OnInitDialog();
        dlg->show();
        dlg->activateWindow();
        return dlg;
    }
    // Gives false when the window does not become active within Qt's default timeout, so callers
    // wrap it in QVERIFY.
    static bool Ready(CUpdateDlg &dlg) { return QTest::qWaitForWindowActive(&dlg); }

    // The click goes to the QWindow, so a control covered by another would not get it; the QWidget
    // overload would hand the event straight to the control. windowHandle() is null until the
    // native window exists, so the dialog must have been shown.
    static void ClickOn(CUpdateDlg &dlg, int id)
    {
        QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, {}, Centre(dlg.Control(id)));
    }
    // Sends one key click per character to whatever has the focus at that moment, which can change
    // midway, as it does between the address fields. Characters outside Latin-1 would turn into 0,
    // so rows must stay within it.
    static void Type(CUpdateDlg &dlg, const QString &keys)
    {
        for (QChar c : keys)
            QTest::keyClick(dlg.windowHandle(), c.toLatin1());
    }
    static void Key(CUpdateDlg &dlg, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(dlg.windowHandle(), key, modifiers);
    }
    // Read through the property system, so that line edits, buttons and the address control can be
    // asked alike.
    static QString Text(CUpdateDlg &dlg, int id) { return dlg.Control(id)->property("text").toString(); }
    static CIPAddressCtrl *Address(CUpdateDlg &dlg)
    {
        return static_cast<CIPAddressCtrl *>(dlg.Control(CUpdateDlg::IDC_IPADDRESS));
    }
    // The focus sits on one of the inner fields, so the question is whether the focused widget
    // lies within the control.
    static bool AddressHasFocus(CUpdateDlg &dlg)
    {
        return Address(dlg)->isAncestorOf(QApplication::focusWidget());
    }
    static bool IsChecked(CUpdateDlg &dlg, int id)
    {
        return static_cast<QAbstractButton *>(dlg.Control(id))->isChecked();
    }

private slots:
    void initTestCase()
    {
        TestPackage::Write(m_dir.path());
        TheFileServer().SetPort(0); // the LAN road listens on a free port here
        qInfo("scale factor %s, font dpi %s", qgetenv("QT_SCALE_FACTOR").constData(),
              qgetenv("QT_FONT_DPI").constData());
    }

    void hitTesting_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("idle serial") << "serial";
        QTest::newRow("idle LAN") << "lan";
        QTest::newRow("busy") << "busy";
    }
    // The busy state is set directly with LockControls, so the controls can be probed without
    // starting an update.
    void hitTesting()
    {
        QFETCH(QString, state);
        auto dlg = ShowDialog();
        QVERIFY(Ready(*dlg));
        if (state == "lan")
            ClickOn(*dlg, CUpdateDlg::IDC_LAN);
        if (state == "busy")
            dlg->LockControls();
        for (int id : ControlIds()) {
            QWidget *control = dlg->Control(id);
            QVERIFY2(control->isVisible(), qPrintable(control->objectName()));
            for (QPoint p : CentreAndCorners(control)) {
                // An empty text means the point reaches the control; otherwise the text becomes
                // the failure message.
                const QString problem = HitProblem(control, p);
                QVERIFY2(problem.isEmpty(), qPrintable(problem));
                // The application's own lookup by screen position agrees.
                QWidget *atScreen = QApplication::widgetAt(control->mapToGlobal(p));
                // A child counts as a hit too, since the address control is made up of line edits
                // lying on top of it.
                QVERIFY2(atScreen == control || control->isAncestorOf(atScreen), qPrintable(control->objectName()));
            }
        }
    }

    void framesAndPictureLieUnderTheControls()
    {
        auto dlg = ShowDialog();
        const QList<QObject *> order = dlg->children(); // bottom to top
        for (int background : BackgroundIds()) {
            QWidget *under = dlg->Control(background);
            for (int id : ControlIds()) {
                QWidget *control = dlg->Control(id);
                // The order matters just where the two rectangles meet. A frame at index 2 under a
                // button at index 9 passes; the other way round the frame would cover the button
                // and take its clicks.
                if (under->geometry().intersects(control->geometry()))
                    QVERIFY2(order.indexOf(under) < order.indexOf(control),
                             qPrintable(under->objectName() + " over " + control->objectName()));
            }
        }
    }

    void mouseChoosesRoadComPortAndBaudRate()
    {
        auto dlg = ShowDialog();
        QVERIFY(Ready(*dlg));
        ClickOn(*dlg, CUpdateDlg::IDC_COM2);
        QVERIFY(IsChecked(*dlg, CUpdateDlg::IDC_COM2));
        // ComPort() counts from 0, so COM2 is 1 and COM4 is 3.
        QCOMPARE(dlg->ComPort(), 1);
        ClickOn(*dlg, CUpdateDlg::IDC_COM4);
        QCOMPARE(dlg->ComPort(), 3);

        // The arrow of the baud-rate box opens its list; a click on an entry picks it.
        auto *combo = static_cast<QComboBox *>(dlg->Control(CUpdateDlg::IDC_BAUDRATE));
        // Four pixels in from the right edge at half height, mapped to dialog coordinates because
        // the click goes to the dialog's window.
        const QPoint arrow = combo->mapTo(dlg.get(), QPoint(combo->width() - 4, combo->height() / 2));
        QTest::mouseClick(dlg->windowHandle(), Qt::LeftButton, {}, arrow);
        QAbstractItemView *list = combo->view();
        QTRY_VERIFY(list->isVisible());
        const QModelIndex entry = combo->model()->index(3, 0);
        // visualRect is given in viewport coordinates, so the mappings below start from the
        // viewport and not from the list.
        const QPoint inList = list->visualRect(entry).center();
        QWidget *hit = QApplication::widgetAt(list->viewport()->mapToGlobal(inList));
        QVERIFY(hit == list->viewport() || list->viewport()->isAncestorOf(hit));
        // The open list is a top-level window of its own with its own handle. Sent to the dialog's
        // window instead, the click would not land on the entry.
        QWidget *popup = list->window();
        QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {}, list->viewport()->mapTo(popup, inList));
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(dlg->BaudRate(), QStringLiteral("9600"));
        QVERIFY(dlg->IsWorkerRunning()); // re-armed with the new rate

        ClickOn(*dlg, CUpdateDlg::IDC_LAN);
        QVERIFY(IsChecked(*dlg, CUpdateDlg::IDC_LAN));
        QCOMPARE(dlg->Connection(), 1);
        // The server listens while LAN is chosen and stops on the way back to Serial; the
        // baud-rate box is enabled the other way round.
        QVERIFY(TheFileServer().IsActive());
        QVERIFY(!combo->isEnabled());
        QTRY_VERIFY(dlg->IsWorkerBusy()); // the monitor is watching (an operator is never faster)
        ClickOn(*dlg, CUpdateDlg::IDC_SERIAL);
        QCOMPARE(dlg->Connection(), 0);
        QVERIFY(!TheFileServer().IsActive());
        QVERIFY(combo->isEnabled());
    }

    void mouseReachesTheFieldsAndButtons()
    {
        auto dlg = ShowDialog();
        QVERIFY(Ready(*dlg));
        ClickOn(*dlg, CUpdateDlg::IDC_LAN);
        ClickOn(*dlg, CUpdateDlg::IDC_PORT);
        QVERIFY(dlg->Control(CUpdateDlg::IDC_PORT)->hasFocus());
        // A click into the empty address starts at its first field; once an
        // address is in, each field takes a click at its own centre.
        ClickOn(*dlg, CUpdateDlg::IDC_IPADDRESS);
        QVERIFY(Address(*dlg)->Field(0)->hasFocus());
        // The dots lead on to the next field, so this fills all four.
        Type(*dlg, "10.1.2.3");
        for (int k = 0; k < Ipv4Fields::Count; ++k) {
            QLineEdit *field = Address(*dlg)->Field(k);
            QTest::mouseClick(dlg->windowHandle(), Qt::LeftButton, {}, Centre(field));
            QVERIFY2(field->hasFocus(), qPrintable(QString::number(k)));
        }
        // Start with a port the data exchange refuses: only the message.
        ClickOn(*dlg, CUpdateDlg::IDC_PORT);
        // Select the old port first, so that "80" replaces it instead of being inserted into it.
        Key(*dlg, Qt::Key_A, Qt::ControlModifier);
        Type(*dlg, "80");
        ClickOn(*dlg, CUpdateDlg::IDOK);
        QCOMPARE(m_boxes, QStringList{PortMessage});
        // Close ends the idle dialog.
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        ClickOn(*dlg, CUpdateDlg::IDCANCEL);
        // Counted, not merely seen: a second emission would fail as well.
        QCOMPARE(finished.size(), 1);
    }

    void comToolTipsShowOnHover_data()
    {
        QTest::addColumn<int>("id");
        QTest::newRow("COM1") << int(CUpdateDlg::IDC_COM1);
        QTest::newRow("COM2") << int(CUpdateDlg::IDC_COM2);
        QTest::newRow("COM4") << int(CUpdateDlg::IDC_COM4);
    }
    void comToolTipsShowOnHover()
    {
        QFETCH(int, id);
        QTemporaryDir ports; // no port present: only COM2, named by TAVRIN_COM2, has a device
        // Both variables are set before the dialog is built, so they apply from its first look at
        // the ports.
        qputenv("TAVRIN_PORTS_DIR", ports.path().toLocal8Bit());
        qputenv("TAVRIN_COM2", "/dev/ttyUSB7");
        auto dlg = ShowDialog();
        QVERIFY(Ready(*dlg));
        // A tooltip left over from the previous row would satisfy the later wait at once, so it
        // has to be seen gone first.
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        QTest::mouseMove(dlg->windowHandle(), Centre(dlg->Control(id)));
        // Qt shows a tooltip after a delay, so the test polls for it.
        QTRY_VERIFY(QToolTip::isVisible());
        // The number comes from the distance between the ids: for COM4 it is 3 + 1 = 4. This needs
        // the COM ids to be consecutive.
        const QString expected = id == CUpdateDlg::IDC_COM2
            ? QStringLiteral("/dev/ttyUSB7")
            : QStringLiteral("No serial port behind COM%1: none is present").arg(id - CUpdateDlg::IDC_COM1 + 1);
        QCOMPARE(QToolTip::text(), expected);
        QToolTip::hideText();
        // Environment variables belong to the process and would otherwise reach the dialogs of
        // later tests.
        qunsetenv("TAVRIN_COM2");
        qunsetenv("TAVRIN_PORTS_DIR");
    }

    void choosingLanFocusesTheAddress_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("mouse") << "mouse";
        QTest::newRow("right arrow") << "right";
        QTest::newRow("down arrow") << "down";
        QTest::newRow("up arrow wraps") << "up";
        QTest::newRow("left arrow wraps") << "left";
        QTest::newRow("space") << "space";
        QTest::newRow("space again, back from the address") << "backtab space";
    }
    void choosingLanFocusesTheAddress()
    {
        QFETCH(QString, how);
        auto dlg = ShowDialog();
        QVERIFY(Ready(*dlg));
        // Arrow keys move from the focused radio, so the start on Serial has to be certain. With
        // two roads, up and left wrap round to LAN, while down and right step to it.
        QTRY_VERIFY(dlg->Control(CUpdateDlg::IDC_SERIAL)->hasFocus());
        if (how == "mouse")
            ClickOn(*dlg, CUpdateDlg::IDC_LAN);
        else if (how == "right")
            Key(*dlg, Qt::Key_Right);
        else if (how == "down")
            Key(*dlg, Qt::Key_Down);
        else if (how == "up")
            Key(*dlg, Qt::Key_Up);
        else if (how == "left")
            Key(*dlg, Qt::Key_Left);
        else if (how == "space") {
            // Pressed, but released off the button: the focus is there, nothing is chosen.
            QTest::mousePress(dlg->windowHandle(), Qt::LeftButton, {}, Centre(dlg->Control(CUpdateDlg::IDC_LAN)));
            QTest::mouseRelease(dlg->windowHandle(), Qt::LeftButton, {}, Centre(dlg->Control(CUpdateDlg::IDC_STATIC_INFO)));
            QVERIFY(dlg->Control(CUpdateDlg::IDC_LAN)->hasFocus());
            QVERIFY(!IsChecked(*dlg, CUpdateDlg::IDC_LAN));
            Key(*dlg, Qt::Key_Space);
        } else {
            ClickOn(*dlg, CUpdateDlg::IDC_LAN);
            Key(*dlg, Qt::Key_Backtab); // from the address back to the chosen radio
            QVERIFY(dlg->Control(CUpdateDlg::IDC_LAN)->hasFocus());
            // LAN is already checked here, so toggled is not emitted again; the focus has to move
            // on the click itself.
            Key(*dlg, Qt::Key_Space);
        }
        QVERIFY(IsChecked(*dlg, CUpdateDlg::IDC_LAN));
        QCOMPARE(dlg->Connection(), 1);
        QVERIFY(AddressHasFocus(*dlg));
        QVERIFY(Address(*dlg)->Field(0)->hasFocus());
        // What the operator types next is the address.
        Type(*dlg, "10.1.2.3");
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_IPADDRESS), QStringLiteral("10.1.2.3"));
        // And the arrows lead back to Serial.
        dlg->Control(CUpdateDlg::IDC_LAN)->setFocus();
        // Focusing LAN from code chooses nothing, so the focus stays on the radio and Left can
        // step to Serial. There it has to stay on the radio instead of going to the address.
        Key(*dlg, Qt::Key_Left);
        QVERIFY(IsChecked(*dlg, CUpdateDlg::IDC_SERIAL));
        QVERIFY(dlg->Control(CUpdateDlg::IDC_SERIAL)->hasFocus());
        QCOMPARE(dlg->Connection(), 0);
    }

    void addressExchange_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("text");   // what Start reads
        QTest::addColumn<int>("badField");   // -1: the exchange accepts it
        QTest::newRow("blank") << "" << "" << "0.0.0.0" << -1;
        QTest::newRow("partial") << "192.168" << "" << "192.168.0.0" << -1;
        QTest::newRow("full") << "10.20.30.40" << "" << "10.20.30.40" << -1;
        // The focus moves on after a third digit: 127, 000, 000 and 001 land in the four fields
        // and read 127.0.0.1.
        QTest::newRow("three digits move on") << "127000000001" << "" << "127.0.0.1" << -1;
        // Read as decimal: 010 is 10, not the octal 8. The two fields left blank count as 0.
        QTest::newRow("leading zeros") << "010.8" << "" << "10.8.0.0" << -1;
        QTest::newRow("255") << "255.255.255.255" << "" << "255.255.255.255" << -1;
        // A field accepts 999 as typed and the text still shows it; the exchange is what refuses
        // it, naming field 0.
        QTest::newRow("999 first") << "999.1.1.1" << "" << "999.1.1.1" << 0;
        QTest::newRow("256 last") << "1.2.3.256" << "" << "1.2.3.256" << 3;
        // The letters are dropped while typing, so the last field stays blank and reads 0.
        QTest::newRow("letters refused") << "1o.0.0.l" << "" << "1.0.0.0" << -1;
        QTest::newRow("pasted address") << "" << "172.16.0.9" << "172.16.0.9" << -1;
        QTest::newRow("pasted partial") << "" << "192.168" << "192.168.0.0" << -1;
        QTest::newRow("pasted above 255") << "" << "300.1.2.3" << "300.1.2.3" << 0;
        // Text that is no address leaves the fields as they were, here blank.
        QTest::newRow("pasted host name refused") << "" << "instrument.lan" << "0.0.0.0" << -1;
    }
    void addressExchange()
    {
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(QString, text);
        QFETCH(int, badField);
        auto dlg = ShowDialog();
        QVERIFY(Ready(*dlg));
        ClickOn(*dlg, CUpdateDlg::IDC_LAN);
        QVERIFY(AddressHasFocus(*dlg));
        Type(*dlg, typed);
        // The paste goes to the focused first field, yet the address has to spread over all four.
        if (!pasted.isEmpty()) {
            QGuiApplication::clipboard()->setText(pasted);
            Key(*dlg, Qt::Key_V, Qt::ControlModifier);
        }
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_IPADDRESS), text);
        if (badField < 0) {
            // UpdateData(true) takes the texts from the controls into the dialog's values and
            // returns false when one is refused.
            QVERIFY(dlg->UpdateData(true));
            QVERIFY(m_boxes.isEmpty());
            return;
        }
        // Start refuses it with the message and does nothing more.
        ClickOn(*dlg, CUpdateDlg::IDOK);
        QCOMPARE(m_boxes, QStringList{AddressMessage});
        // The focus leads the operator to the wrong field, which is field 3 for 1.2.3.256.
        QVERIFY(Address(*dlg)->Field(badField)->hasFocus());
        // Start enabled, the button reading Close and the radio enabled together show that the
        // dialog is still idle.
        QVERIFY(dlg->Control(CUpdateDlg::IDOK)->isEnabled());
        QCOMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Close"));
        QVERIFY(dlg->Control(CUpdateDlg::IDC_SERIAL)->isEnabled());
        // A second exchange over the same bad field. It comes last so that a message it raises
        // cannot upset the comparison of m_boxes above.
        QVERIFY(!dlg->UpdateData(true));
    }

    void addressDoesNotMatterOnTheSerialRoad()
    {
        auto dlg = ShowDialog();
        QVERIFY(Ready(*dlg));
        ClickOn(*dlg, CUpdateDlg::IDC_LAN);
        Type(*dlg, "999");
        ClickOn(*dlg, CUpdateDlg::IDC_SERIAL);
        // Leaving LAN with 999 still in the address raises no message.
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(dlg->Connection(), 0);
        ClickOn(*dlg, CUpdateDlg::IDOK); // the serial road's question, answered No
        // Exactly one box: a complaint about the address would show up here as well or instead.
        QCOMPARE(m_boxes.size(), 1);
        QVERIFY(m_boxes[0].startsWith("The serial update can take up to 40 minutes."));
    }

    void portExchange_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("default range low") << "1024" << true;
        QTest::newRow("default range high") << "65535" << true;
        QTest::newRow("blanks around") << " 2000 " << true;
        QTest::newRow("below") << "80" << false;
        QTest::newRow("above") << "65536" << false;
        QTest::newRow("huge") << "99999999999" << false;
        QTest::newRow("letters") << "abc" << false;
        QTest::newRow("digits then letters") << "4920o" << false;
        QTest::newRow("letters then digits") << "x49200" << false;
        QTest::newRow("sign") << "+2000" << false;
        QTest::newRow("negative") << "-2000" << false;
        QTest::newRow("hexadecimal") << "0x2000" << false;
        QTest::newRow("two numbers") << "2000 3000" << false;
        QTest::newRow("empty") << "" << false;
    }
    void portExchange()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        auto dlg = ShowDialog();
        QVERIFY(Ready(*dlg));
        ClickOn(*dlg, CUpdateDlg::IDC_LAN);
        // A valid address, so that the port is the one entry left to refuse.
        Type(*dlg, "127.0.0.1");
        ClickOn(*dlg, CUpdateDlg::IDC_PORT);
        Key(*dlg, Qt::Key_A, Qt::ControlModifier);
        // Needed for the empty row, where typing nothing would leave the old port in place.
        Key(*dlg, Qt::Key_Delete);
        Type(*dlg, typed);
        // Unlike the address, this field keeps the typed text unchanged, letters included;
        // judgement waits for the exchange.
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_PORT), typed);
        if (accepted) {
            QVERIFY(dlg->UpdateData(true));
            // Blanks do not count: " 2000 " has to arrive as 2000.
            QCOMPARE(dlg->TcpPort(), typed.trimmed().toUInt());
            QVERIFY(m_boxes.isEmpty());
            return;
        }
        ClickOn(*dlg, CUpdateDlg::IDOK);
        QCOMPARE(m_boxes, QStringList{PortMessage});
        // A refused text must not reach the stored port, which keeps its 49200.
        QCOMPARE(dlg->TcpPort(), 49200u);
        QVERIFY(dlg->Control(CUpdateDlg::IDC_PORT)->hasFocus());
        QVERIFY(dlg->Control(CUpdateDlg::IDOK)->isEnabled()); // nothing more
        QCOMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Close"));
    }

    void aboutBoxControlsTakeThePointer()
    {
        CAboutDlg about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        // The casts give the list one element type. findChild returns null for a missing control,
        // which the QVERIFY catches before the pointer is used.
        for (QWidget *control : {static_cast<QWidget *>(about.findChild<CLinkLabel *>()),
                                 static_cast<QWidget *>(about.findChild<QPushButton *>())}) {
            QVERIFY(control);
            for (QPoint p : CentreAndCorners(control)) {
                const QString problem = HitProblem(control, p);
                QVERIFY2(problem.isEmpty(), qPrintable(problem));
            }
        }
    }
};

QTEST_MAIN(TestDialogInput)
#include "tst_dialoginput.moc"
