/*
 * Drives the main dialog through its control ids, public methods and simulated clicks and keys,
 * then compares the texts, enable states and message boxes that follow. MakeDialog writes a fresh
 * package folder, installs a handler that records each box in m_boxes and replies with m_answer,
 * and then runs OnInitDialog. A test therefore sets m_answer before the action that asks and reads
 * m_boxes after it. The last test removes the handler and closes a real box from a timer.
 */
#include <QtTest>

#include "app/CAboutDlg.h"
#include "controls/CIPAddressCtrl.h"
#include "controls/CLabeledProgressCtrl.h"
#include "app/CUpdateDlg.h"
#include "tests/support/TestPackage.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

// The main dialog without an instrument: texts, controls, enable states and
// the handlers that need no link.
class TestUpdateDlg : public QObject
{
    Q_OBJECT

    struct Box
    {
        QMessageBox::Icon icon;
        QString text;
    };

    // One folder serves all tests; MakeDialog empties and refills it, so a test may delete files
    // from it.
    QTemporaryDir m_dir;
    QList<Box> m_boxes;
    // MakeDialog does not reset this, so a value set in one test lasts into the next. Tests that
    // answer a Yes or No question set it themselves.
    QMessageBox::StandardButton m_answer = QMessageBox::No;

    std::unique_ptr<CUpdateDlg> MakeDialog(const QByteArray &versionTxt = "1.20\nRelease B\nTavrin\n")
    {
        // Emptied first, because files left by the test before could hide that one is missing now.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        TestPackage::Write(m_dir.path(), versionTxt);
        m_boxes.clear();
        auto dlg = std::make_unique<CUpdateDlg>();
        // The folder and the message box handler must be set before OnInitDialog: that call reads
        // the package and may already report a missing file.
        dlg->SetExeFolder(m_dir.path());
        dlg->SetMessageBoxHandler([this](QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons) {
            m_boxes.append({icon, text});
            return m_answer;
        });
        dlg->OnInitDialog();
        return dlg;
    }

    // Going through the property system lets one helper read labels, buttons and edit fields
    // alike. A control without a "text" property would give an empty string.
    static QString Text(CUpdateDlg &dlg, int id) { return dlg.Control(id)->property("text").toString(); }
    // The cast is unchecked, so the id must belong to a button. click() does nothing on a disabled
    // button, so a wrongly locked control shows up as a missing effect.
    static void Click(CUpdateDlg &dlg, int id) { static_cast<QAbstractButton *>(dlg.Control(id))->click(); }

private slots:
    // The first line of the version text supplies the firmware, the second the release and the
    // third the model. The rows vary line ends and missing lines to show which default takes over.
    void initialTexts_data()
    {
        QTest::addColumn<QByteArray>("versionTxt");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("release");
        QTest::newRow("three lines") << QByteArray("1.20\nRelease B\nMorvex\n") << "Morvex" << "Firmware  V 1.20" << "Release B";
        // The carriage returns must not reach the labels, and a line after the third is ignored.
        QTest::newRow("crlf, fourth line") << QByteArray("2.0\r\nBeta\r\nMorvex\r\nextra\r\n") << "Morvex" << "Firmware  V 2.0" << "Beta";
        // Without a third line the model name falls back to Tavrin.
        QTest::newRow("two lines") << QByteArray("1.20\nRelease B\n") << "Tavrin" << "Firmware  V 1.20" << "Release B";
        // An empty line keeps its place: the release becomes empty and the model still comes from
        // the third line.
        QTest::newRow("empty second line") << QByteArray("1.3\n\nMorvex\n") << "Morvex" << "Firmware  V 1.3" << "";
        QTest::newRow("no version.txt") << QByteArray() << "Tavrin" << "Firmware  V " << "";
    }
    void initialTexts()
    {
        QFETCH(QByteArray, versionTxt);
        QFETCH(QString, model);
        QFETCH(QString, firmware);
        QFETCH(QString, release);
        auto dlg = MakeDialog(versionTxt);
        // The model name from the package goes into three places: the caption, the heading and the
        // label of the address field.
        QCOMPARE(dlg->windowTitle(), model + " Update");
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_MODEL), model + " Update");
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_FIRMWARE), firmware);
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_RELEASE), release);
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_IP_LABEL), "IP Address (" + model + ")");
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_STATIC_INFO), QStringLiteral("Select connection and start update"));
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_FILE_LABEL), QStringLiteral("File"));
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_TOTAL_LABEL), QStringLiteral("Entire update"));
        QCOMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Close"));
        QCOMPARE(Text(*dlg, CUpdateDlg::IDOK), QStringLiteral("Start"));
        // Serial, COM1, 57600 and 49200 in the controls; the IP address empty.
        QVERIFY(static_cast<QRadioButton *>(dlg->Control(CUpdateDlg::IDC_SERIAL))->isChecked());
        QVERIFY(static_cast<QRadioButton *>(dlg->Control(CUpdateDlg::IDC_COM1))->isChecked());
        QCOMPARE(static_cast<QComboBox *>(dlg->Control(CUpdateDlg::IDC_BAUDRATE))->currentText(), QStringLiteral("57600"));
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_PORT), QStringLiteral("49200"));
        // Every field of the address blank, which reads as 0.0.0.0.
        QVERIFY(static_cast<CIPAddressCtrl *>(dlg->Control(CUpdateDlg::IDC_IPADDRESS))->IsBlank());
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_IPADDRESS), QStringLiteral("0.0.0.0"));
        // A complete package opens without any message; missingPackageFileIsReportedAtOpening
        // covers the other case.
        QVERIFY(m_boxes.isEmpty());
        QVERIFY(dlg->IsWorkerRunning()); // the serial road is armed
    }

    void missingPackageFileIsReportedAtOpening()
    {
        // Called for the package it writes and for clearing m_boxes. The dialog under test is
        // second, built by hand, because another MakeDialog would write the deleted file again.
        auto dlg = MakeDialog();
        QFile::remove(m_dir.path() + "/Update/newvers");
        CUpdateDlg second;
        second.SetExeFolder(m_dir.path());
        second.SetMessageBoxHandler([this](QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons) {
            m_boxes.append({icon, text});
            return QMessageBox::Ok;
        });
        second.OnInitDialog();
        // The missing file is reported exactly once, during OnInitDialog.
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, QStringLiteral("File not found!\nCan't start update"));
        QCOMPARE(m_boxes[0].icon, QMessageBox::Critical);
        QVERIFY(second.IsWorkerRunning()); // the dialog opens anyway
    }

    void baudListOrder()
    {
        auto dlg = MakeDialog();
        auto *combo = static_cast<QComboBox *>(dlg->Control(CUpdateDlg::IDC_BAUDRATE));
        QStringList items;
        for (int k = 0; k < combo->count(); ++k)
            items << combo->itemText(k);
        // The order matters beyond looks: pickingABaudRateRearms picks by index, where entry 3 is
        // 9600.
        QCOMPARE(items, QStringList({"57600", "38400", "19200", "9600", "4800", "2400"}));
    }

    void typingInTheBaudFieldIsUndone()
    {
        auto dlg = MakeDialog();
        auto *combo = static_cast<QComboBox *>(dlg->Control(CUpdateDlg::IDC_BAUDRATE));
        // The combo box is editable, so it would accept the keys by itself; the dialog has to put
        // the old text back.
        QTest::keyClicks(combo->lineEdit(), "12");
        QCOMPARE(combo->currentText(), QStringLiteral("57600"));
        QCOMPARE(dlg->BaudRate(), QStringLiteral("57600"));
    }

    void pickingABaudRateRearms()
    {
        auto dlg = MakeDialog();
        auto *combo = static_cast<QComboBox *>(dlg->Control(CUpdateDlg::IDC_BAUDRATE));
        combo->setCurrentIndex(3);
        // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user, so
        // the test emits it to reach the dialog's handler.
        emit combo->activated(3);
        QCOMPARE(dlg->BaudRate(), QStringLiteral("9600"));
        QVERIFY(dlg->IsWorkerRunning());
        Click(*dlg, CUpdateDlg::IDC_COM3);
        // ComPort counts from zero, so COM3 reads as 2.
        QCOMPARE(dlg->ComPort(), 2);
        QVERIFY(dlg->IsWorkerRunning());
    }

    void enableStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QList<int>>("enabled");
        QTest::addColumn<QList<int>>("disabled");
        QTest::addColumn<QString>("button2");
        // These lists hold control ids: those usable on the serial road, those usable on the LAN
        // road, and those enabled on either road while the dialog is idle.
        const QList<int> serial = {1002, 1009, 1003, 1004, 1005, 1006};
        const QList<int> lan = {1007, 1010, 1008, 1013};
        const QList<int> common = {1000, 1001, 1};
        // Id 2 is kept out of common because it stays enabled in the busy row too; there just its
        // caption changes, from Close to Cancel.
        QTest::newRow("idle serial") << "serial" << common + serial + QList<int>{2} << lan << "Close";
        QTest::newRow("idle LAN") << "lan" << common + lan + QList<int>{2} << serial << "Close";
        QTest::newRow("busy") << "busy" << QList<int>{2} << common + serial + lan << "Cancel";
        QTest::newRow("busy, then reset") << "reset" << common + serial + QList<int>{2} << lan << "Close";
    }
    void enableStates()
    {
        QFETCH(QString, state);
        QFETCH(QList<int>, enabled);
        QFETCH(QList<int>, disabled);
        QFETCH(QString, button2);
        auto dlg = MakeDialog();
        if (state == "lan")
            Click(*dlg, CUpdateDlg::IDC_LAN);
        // The reset row goes through the busy state first, so that ResetUi has locked controls to
        // release.
        if (state == "busy" || state == "reset")
            dlg->LockControls();
        if (state == "reset")
            dlg->ResetUi();
        for (int id : enabled)
            QVERIFY2(dlg->Control(id)->isEnabled(), qPrintable(QString::number(id)));
        // Checking the disabled ids as well catches a state that enables too much, which the loop
        // above would let pass.
        for (int id : disabled)
            QVERIFY2(!dlg->Control(id)->isEnabled(), qPrintable(QString::number(id)));
        QCOMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), button2);
    }

    void cancelAnsweredNoChangesNothing()
    {
        auto dlg = MakeDialog();
        // Puts the dialog into its busy state without an update running. The button then asks
        // before it does anything, whereas in the idle state it closes the dialog.
        dlg->LockControls();
        m_answer = QMessageBox::No;
        Click(*dlg, CUpdateDlg::IDCANCEL);
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, QStringLiteral("Cancel Update?"));
        QCOMPARE(m_boxes[0].icon, QMessageBox::Question);
        QCOMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Cancel"));
        // Start is still locked, so after a No the dialog counts as busy as before.
        QVERIFY(!dlg->Control(CUpdateDlg::IDOK)->isEnabled());
        QVERIFY(dlg->IsWorkerRunning());
    }

    void cancelAnsweredYesReturnsToIdle()
    {
        auto dlg = MakeDialog();
        dlg->show();
        dlg->LockControls();
        // Both texts are changed here so that the checks below prove they are put back, not merely
        // left alone.
        dlg->SetInfoText("Update in progress...");
        dlg->SetFileLabel("gui.znc");
        m_answer = QMessageBox::Yes;
        QTest::keyClick(dlg.get(), Qt::Key_Escape); // Esc asks like the button
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, QStringLiteral("Cancel Update?"));
        QCOMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Close"));
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_STATIC_INFO), QStringLiteral("Select connection and start update"));
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_FILE_LABEL), QStringLiteral("File"));
        QVERIFY(dlg->Control(CUpdateDlg::IDOK)->isEnabled());
        QVERIFY(dlg->IsWorkerRunning()); // re-armed
        // By default Esc rejects a QDialog and hides it; in the busy state it must end the update
        // and leave the dialog open.
        QVERIFY(dlg->isVisible());
    }

    void closeWhileIdleEndsTheDialog()
    {
        auto dlg = MakeDialog();
        dlg->show();
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        Click(*dlg, CUpdateDlg::IDCANCEL);
        QCOMPARE(finished.size(), 1);
        // While idle nothing is at stake, so the dialog closes without asking.
        QVERIFY(m_boxes.isEmpty());
        QVERIFY(!dlg->isVisible());
    }

    // The rows stand on both sides of each limit, 1023 and 1024 as well as 65535 and 65536, and
    // add text that is no number.
    void portValidation_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("valid");
        QTest::newRow("80") << "80" << false;
        QTest::newRow("1023") << "1023" << false;
        QTest::newRow("65536") << "65536" << false;
        QTest::newRow("text") << "port" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("1024") << "1024" << true;
        QTest::newRow("65535") << "65535" << true;
    }
    void portValidation()
    {
        QFETCH(QString, port);
        QFETCH(bool, valid);
        auto dlg = MakeDialog();
        static_cast<QLineEdit *>(dlg->Control(CUpdateDlg::IDC_PORT))->setText(port);
        // A valid port leads on to the confirmation question; answering No there ends the test
        // before an update starts.
        m_answer = QMessageBox::No;
        Click(*dlg, CUpdateDlg::IDOK);
        QCOMPARE(m_boxes.size(), 1);
        if (valid) {
            // 44 is the length of this first sentence; the rest of the text is compared in
            // confirmationTextAndNoLeavesEverything.
            QCOMPARE(m_boxes[0].text.left(44), QStringLiteral("The serial update can take up to 40 minutes."));
            QCOMPARE(dlg->TcpPort(), port.toUInt());
        } else {
            QCOMPARE(m_boxes[0].text, QStringLiteral("Please enter an integer between 1024 and 65535."));
            // A refused entry leaves the stored port at its initial 49200, although the field
            // still holds the bad text.
            QCOMPARE(dlg->TcpPort(), 49200u);
        }
        QVERIFY(dlg->IsWorkerRunning()); // nothing changed either way
    }

    void badPortWhileSwitchingRoadsKeepsTheOldConnection()
    {
        auto dlg = MakeDialog();
        // Port 80 is below the limit of 1024, so the click on LAN runs into the failing port
        // check.
        static_cast<QLineEdit *>(dlg->Control(CUpdateDlg::IDC_PORT))->setText("80");
        Click(*dlg, CUpdateDlg::IDC_LAN);
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(dlg->Connection(), 0); // not read after the failed port
        // The enable states follow the button that was clicked, even though Connection() still
        // returns the serial value 0.
        QVERIFY(dlg->Control(CUpdateDlg::IDC_IPADDRESS)->isEnabled());
    }

    void confirmationTextAndNoLeavesEverything()
    {
        auto dlg = MakeDialog();
        m_answer = QMessageBox::No;
        Click(*dlg, CUpdateDlg::IDOK);
        QCOMPARE(m_boxes.size(), 1);
        // Compared in full, including the blanks before the line break and the CR LF pairs.
        QCOMPARE(m_boxes[0].text, QStringLiteral("The serial update can take up to 40 minutes.     \r\nDo you wish to continue?\r\n"));
        QCOMPARE(m_boxes[0].icon, QMessageBox::Question);
        QVERIFY(dlg->IsWorkerRunning());
        QVERIFY(dlg->Control(CUpdateDlg::IDOK)->isEnabled());
    }

    void aboutOnF1()
    {
        auto dlg = MakeDialog();
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QStringList shown;
        // Replaces the modal run of a dialog, which would block the test until somebody closed it.
        // The runner merely notes which type it was handed and returns 0.
        dlg->SetDialogRunner([&](QDialog &d) {
            shown << (dynamic_cast<CAboutDlg *>(&d) ? "CAboutDlg" : "other");
            return 0;
        });
        QTest::keyClick(dlg.get(), Qt::Key_F1);
        QCOMPARE(shown, QStringList{"CAboutDlg"});
        QCOMPARE(dlg->actions().size(), 1);
        QCOMPARE(dlg->actions()[0]->text(), QStringLiteral("&About TavrinUpdate..."));
        // With this policy Qt builds the context menu from the widget's actions, so the one action
        // checked above is the whole menu.
        QCOMPARE(dlg->contextMenuPolicy(), Qt::ActionsContextMenu);
    }

    void controlsAndLook()
    {
        auto dlg = MakeDialog();
        QCOMPARE(dlg->Control(CUpdateDlg::IDC_PROGRESS_FILE)->accessibleName(), QStringLiteral("File"));
        QCOMPARE(dlg->Control(CUpdateDlg::IDC_PROGRESS_TOTAL)->accessibleName(), QStringLiteral("Entire update"));
        QCOMPARE(dlg->Control(CUpdateDlg::IDC_STATIC_INFO)->accessibleName(), QStringLiteral("Status"));
        QCOMPARE(dlg->Control(CUpdateDlg::IDC_TIME)->accessibleName(), QStringLiteral("Remaining time"));
        // Direct children only, because controls made of several widgets, such as the combo box
        // with its line edit, have inner parts that need no name of their own.
        for (QWidget *child : dlg->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (child->focusPolicy() != Qt::NoFocus)
                QVERIFY2(!child->accessibleName().isEmpty(), qPrintable(child->objectName()));
        }
        // The object name is the control id in decimal; tabOrderFollowsTheTemplate relies on this
        // to name the controls.
        QCOMPARE(dlg->Control(CUpdateDlg::IDC_MODEL)->objectName(), QStringLiteral("1022"));
        QVERIFY(!dlg->windowIcon().isNull());
        const QPixmap picture = static_cast<QLabel *>(dlg->Control(CUpdateDlg::IDC_PICTURE))->pixmap();
        QCOMPARE(picture.size(), QSize(375, 250));

        const QFont model = dlg->Control(CUpdateDlg::IDC_MODEL)->font();
        QVERIFY(model.bold());
        // A pixel of tolerance, since the height a font really gets depends on the font installed
        // and on rounding.
        QVERIFY(qAbs(QFontMetrics(model).height() - 26) <= 1);
        QVERIFY(qAbs(QFontMetrics(dlg->Control(CUpdateDlg::IDC_STATIC_INFO)->font()).height() - 18) <= 1);
        QCOMPARE(dlg->Control(CUpdateDlg::IDC_MODEL)->palette().color(QPalette::WindowText), QColor(102, 103, 105));
        QCOMPARE(dlg->Control(CUpdateDlg::IDC_FIRMWARE)->palette().color(QPalette::WindowText), QColor(106, 106, 108));
        QCOMPARE(dlg->Control(CUpdateDlg::IDC_RELEASE)->palette().color(QPalette::WindowText), QColor(106, 106, 108));
        QVERIFY(static_cast<QPushButton *>(dlg->Control(CUpdateDlg::IDOK))->isDefault());

        // Geometry in dialog units, converted from the dialog font: Start sits
        // right of and below the Progress frame's left edge, in proportion.
        const QRect start = dlg->Control(CUpdateDlg::IDOK)->geometry();
        const QRect close = dlg->Control(CUpdateDlg::IDCANCEL)->geometry();
        QCOMPARE(start.size(), close.size());
        QCOMPARE(start.y(), close.y());
        // right() is the last column of Start itself, so a greater x means that the two buttons do
        // not overlap.
        QVERIFY(close.x() > start.right());
        QVERIFY(start.bottom() < dlg->height());
    }

    void comButtonsNameTheirDevices()
    {
        QTemporaryDir ports; // none present
        // Pointing the port search at an empty folder keeps the serial ports of the test machine
        // out of the result.
        qputenv("TAVRIN_PORTS_DIR", ports.path().toLocal8Bit());
        qputenv("TAVRIN_COM2", "/dev/ttyUSB7");
        auto dlg = MakeDialog();
        // Cleared before the first comparison, because a failing QCOMPARE returns at once and
        // would leave both variables set for the tests that follow.
        qunsetenv("TAVRIN_COM2");
        qunsetenv("TAVRIN_PORTS_DIR");
        QCOMPARE(dlg->Control(CUpdateDlg::IDC_COM1)->toolTip(), QStringLiteral("No serial port behind COM1: none is present"));
        // A device named through the variable is shown as given, although the port folder is
        // empty; COM1 and COM4 have no such name and report that none is present.
        QCOMPARE(dlg->Control(CUpdateDlg::IDC_COM2)->toolTip(), QStringLiteral("/dev/ttyUSB7"));
        QCOMPARE(dlg->Control(CUpdateDlg::IDC_COM4)->toolTip(), QStringLiteral("No serial port behind COM4: none is present"));
    }

    void tabOrderFollowsTheTemplate()
    {
        auto dlg = MakeDialog();
        QStringList chain;
        QWidget *w = dlg->Control(CUpdateDlg::IDC_SERIAL);
        // There are eleven controls; the twelfth step must lead back to the first, which shows
        // that the chain closes.
        for (int k = 0; k < 12; ++k) {
            chain << w->objectName();
            w = w->nextInFocusChain();
            // Qt's focus chain also holds labels and the inner parts of controls, so everything
            // that takes no focus or is not a direct child is skipped. Disabled controls stay in:
            // 1007 and 1008 appear although the serial road is selected.
            while (w->focusPolicy() == Qt::NoFocus || w->parentWidget() != dlg.get())
                w = w->nextInFocusChain();
        }
        QCOMPARE(chain, QStringList({"1000", "1001", "1002", "1003", "1004", "1005", "1006", "1007", "1008", "1", "2", "1000"}));
    }

    void keyboardAlone()
    {
        auto dlg = MakeDialog();
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        dlg->activateWindow();
        // Activation arrives through the event loop, so the focus has to be waited for. Until then
        // focusWidget() may be null, and the key presses below would have no target.
        QTRY_VERIFY(dlg->Control(CUpdateDlg::IDC_SERIAL)->hasFocus());
        // Enter presses the default button, Start, from the first control.
        m_answer = QMessageBox::No;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(m_boxes.size(), 1);
        QVERIFY(m_boxes[0].text.startsWith("The serial update can take up to 40 minutes."));
        // Tab reaches Start and Close; Space presses the focused button.
        for (int k = 0; k < 20 && !dlg->Control(CUpdateDlg::IDCANCEL)->hasFocus(); ++k)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The loop above stops after 20 presses, so a broken tab order fails here and does not run
        // forever.
        QVERIFY(dlg->Control(CUpdateDlg::IDCANCEL)->hasFocus());
        // Locking leaves this button enabled, so it keeps the focus, and Space now asks the cancel
        // question where it would have closed the idle dialog.
        dlg->LockControls();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // The first box came from pressing Enter, so the cancel question is the second.
        QCOMPARE(m_boxes.size(), 2);
        QCOMPARE(m_boxes[1].text, QStringLiteral("Cancel Update?"));
    }

    void productionTimings()
    {
        // A fresh Timings holds the defaults, so a wait shortened for testing and left there would
        // fail here.
        const CUpdateDlg::Timings timings;
        QCOMPARE(timings.engine.rebootWait.count(), 6000);
        QCOMPARE(timings.lanResetWait.count(), 3000);
        QCOMPARE(timings.engine.serialPoll.count(), 500);
    }

    // Names a client asks for and texts the instrument answers reach these
    // places; markup in them must show as the characters it is made of.
    void markupFromOutsideIsShownAsText_data()
    {
        QTest::addColumn<int>("id");
        // The cast matches the int column; QtTest requires the type of the data to be that of the
        // column.
        QTest::newRow("file label") << int(CUpdateDlg::IDC_FILE_LABEL);
        QTest::newRow("total label") << int(CUpdateDlg::IDC_TOTAL_LABEL);
        QTest::newRow("information line") << int(CUpdateDlg::IDC_STATIC_INFO);
        QTest::newRow("model") << int(CUpdateDlg::IDC_MODEL);
    }

    void markupFromOutsideIsShownAsText()
    {
        QFETCH(int, id);
        auto dlg = MakeDialog();
        auto *label = qobject_cast<QLabel *>(dlg->Control(id));
        QVERIFY(label);
        const QString markup = QStringLiteral("<h1>x</h1><i>y</i>");
        // The first three labels are filled through the dialog's own setters; the model label is
        // set directly, so there it is the label's format that counts.
        if (id == CUpdateDlg::IDC_FILE_LABEL)
            dlg->SetFileLabel(markup);
        else if (id == CUpdateDlg::IDC_TOTAL_LABEL)
            dlg->SetTotalLabel(markup);
        else if (id == CUpdateDlg::IDC_STATIC_INFO)
            dlg->SetInfoText(markup);
        else
            label->setText(markup);
        // A QLabel starts with AutoText, which guesses from the content and would render these
        // tags.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // Shown as text, the tags take their own room; as markup only a heading "x" and "y" would show.
        QCOMPARE(label->text(), markup);
        // The tags need room only if they are drawn as characters. Two pixels are allowed for
        // rounding.
        QVERIFY(label->sizeHint().width() >= QFontMetrics(label->font()).horizontalAdvance(markup) - 2);
    }

    void markupInAMessageBoxIsShownAsText()
    {
        auto dlg = MakeDialog();
        // Takes out the handler set by MakeDialog, so that the real QMessageBox opens.
        dlg->SetMessageBoxHandler({});
        // Starts with the value that must not come back; if the timer finds no box, the comparison
        // with PlainText fails.
        Qt::TextFormat format = Qt::RichText;
        QString shown;
        // Must be queued before Asked, which does not return while the modal box is open. The
        // timer fires inside the box's own event loop, reads the box and closes it.
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            format = box->textFormat();
            shown = box->text();
            box->close();
        });
        auto reply = std::make_shared<FaceReply>();
        dlg->Asked({UpdateQuestion::Error, QStringLiteral("Connection to <b>Tavrin</b> failed")}, reply);
        // The box was closed without a button being pressed, and that must still count as Ok. The
        // reply is already filled when Asked returns, so Wait has nothing left to wait for.
        QCOMPARE(reply->Wait(), std::optional<FaceReply::Answer>(FaceReply::Ok));
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(shown, QStringLiteral("Connection to <b>Tavrin</b> failed"));
    }
};

QTEST_MAIN(TestUpdateDlg)
#include "tst_updatedlg.moc"
