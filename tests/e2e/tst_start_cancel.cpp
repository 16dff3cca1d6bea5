#include <QtTest>

#include "app/CUpdateDlg.h"
#include "tests/e2e/EngineFixture.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace EngineFixture;

// Cancel, Esc and the close box while Start talks to an instrument that does
// not answer, through the top-level window: "Cancel Update?", and Yes is
// honoured at once (the close box then also ends the dialog); No changes
// nothing, and no question comes back later on its own.
class TestStartCancel : public QObject
{
    Q_OBJECT

    QTemporaryDir m_package;
    QStringList m_boxes;
    QMessageBox::StandardButton m_cancelAnswer = QMessageBox::Yes;

    std::unique_ptr<CUpdateDlg> MakeDialog()
    {
        m_boxes.clear();
        TheFileServer().SetPort(FreePort());
        auto dlg = std::make_unique<CUpdateDlg>();
        dlg->SetExeFolder(m_package.path());
        CUpdateDlg::Timings timings;
        timings.engine.rebootWait = 300ms;
        timings.lanResetWait = 300ms;
        timings.engine.serialPoll = 20ms;
        dlg->SetTimings(timings);
        dlg->SetMessageBoxHandler([this](QMessageBox::Icon, const QString &text, QMessageBox::StandardButtons buttons) {
            m_boxes << text;
            if (text == QLatin1String("Cancel Update?"))
                return m_cancelAnswer;
            return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
        dlg->OnInitDialog();
        dlg->show();
        if (!QTest::qWaitForWindowExposed(dlg.get()))
            return nullptr;
        return dlg;
    }

    static QString Text(CUpdateDlg &dlg, int id) { return dlg.Control(id)->property("text").toString(); }
    static void Press(CUpdateDlg &dlg, int id)
    {
        QWidget *button = dlg.Control(id);
        QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, {}, button->mapTo(&dlg, button->rect().center()));
    }

    void ChooseLan(CUpdateDlg &dlg, int tcpPort)
    {
        static_cast<QAbstractButton *>(dlg.Control(CUpdateDlg::IDC_LAN))->click(); // the road is not what this test is about
        dlg.Control(CUpdateDlg::IDC_IPADDRESS)->setProperty("text", QStringLiteral("127.0.0.1"));
        static_cast<QLineEdit *>(dlg.Control(CUpdateDlg::IDC_PORT))->setText(QString::number(tcpPort));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(SimProcess::MakeSample(m_package.path(), 1000));
    }

    void cancelDuringStart_data()
    {
        QTest::addColumn<bool>("lan");
        QTest::addColumn<QString>("how");
        for (const bool lan : {false, true}) {
            for (const char *how : {"Esc", "Cancel button", "close box"})
                QTest::addRow("%s, %s", lan ? "LAN" : "serial", how) << lan << QString::fromLatin1(how);
        }
    }
    void cancelDuringStart()
    {
        QFETCH(bool, lan);
        QFETCH(QString, how);
        SerialSim serial;
        SilentPeer peer;
        if (!lan)
            QVERIFY(serial.Start({"--package", m_package.path(), "--fault", "silent"}));
        m_cancelAnswer = QMessageBox::Yes;
        auto dlg = MakeDialog();
        QVERIFY(dlg);
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        if (lan)
            ChooseLan(*dlg, peer.Port());
        Press(*dlg, CUpdateDlg::IDOK);
        QVERIFY(dlg->IsStarting());
        QCOMPARE(QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : Qt::ArrowCursor,
                 Qt::WaitCursor);
        // Inside the identity wait: the link waits for the reply to *IDN?.
        QTRY_COMPARE(dlg->Port().CurrentWait(), CPort::Wait::Input);

        QElapsedTimer clock;
        clock.start();
        if (how == "Esc")
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
        else if (how == "Cancel button")
            Press(*dlg, CUpdateDlg::IDCANCEL);
        else
            dlg->close();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(m_boxes.contains(QStringLiteral("Cancel Update?")), qPrintable(m_boxes.join('|')));
        QCOMPARE(m_boxes.last(), QStringLiteral("Cancel Update?"));
        QVERIFY(!dlg->IsStarting());
        if (lan)
            QVERIFY(!dlg->Port().IsConnected()); // the serial road opens its port again when re-armed
        if (how == "close box") {
            QCOMPARE(finished.size(), 1);
            return;
        }
        QCOMPARE(finished.size(), 0);
        // Idle on the selected road, armed again.
        QCOMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Close"));
        QVERIFY(dlg->Control(CUpdateDlg::IDOK)->isEnabled());
        QCOMPARE(Text(*dlg, CUpdateDlg::IDC_STATIC_INFO), QStringLiteral("Select connection and start update"));
        QVERIFY(dlg->Control(lan ? CUpdateDlg::IDC_IPADDRESS : CUpdateDlg::IDC_COM1)->isEnabled());
        QVERIFY(dlg->IsWorkerRunning());
        if (lan)
            QTRY_VERIFY(TheFileServer().IsActive());
        QTRY_VERIFY(!QGuiApplication::overrideCursor());
        // Nothing held back comes later.
        DeliverPending();
        QCOMPARE(m_boxes.count("Cancel Update?"), 1);
    }

    void closeBoxDuringTheLanPause()
    {
        SilentPeer peer;
        m_cancelAnswer = QMessageBox::Yes;
        auto dlg = MakeDialog();
        QVERIFY(dlg);
        CUpdateDlg::Timings timings;
        timings.lanResetWait = 3000ms; // the program's pause
        dlg->SetTimings(timings);
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        ChooseLan(*dlg, peer.Port());
        Press(*dlg, CUpdateDlg::IDOK);
        QTRY_COMPARE(dlg->Port().CurrentWait(), CPort::Wait::Input); // the instrument is silent
        QTest::keyClick(dlg.get(), Qt::Key_Escape); // Yes: the server restarts after the pause
        QVERIFY(!TheFileServer().IsActive());
        QElapsedTimer clock;
        clock.start();
        dlg->close(); // idle again: the close box ends the dialog at once
        QCOMPARE(finished.size(), 1);
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(m_boxes.count("Cancel Update?"), 1);
        dlg->DestroyWindow();
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void answeredNoStartGoesOnAndNothingComesBack()
    {
        SerialSim serial;
        QVERIFY(serial.Start({"--package", m_package.path(), "--key-delay", "600000"}));
        m_cancelAnswer = QMessageBox::No;
        auto dlg = MakeDialog();
        QVERIFY(dlg);
        Press(*dlg, CUpdateDlg::IDOK);
        QTRY_VERIFY(dlg->Port().IsConnected()); // Start talks to the instrument
        Press(*dlg, CUpdateDlg::IDCANCEL); // "Close" during Start asks all the same
        QCOMPARE(m_boxes.count("Cancel Update?"), 1);
        QVERIFY(dlg->IsStarting());
        QTRY_COMPARE_WITH_TIMEOUT(Text(*dlg, CUpdateDlg::IDC_STATIC_INFO),
                                  QStringLiteral("Press any key on the Tavrin to start update"), 30000);
        QVERIFY(!dlg->IsStarting());
        DeliverPending();
        QCOMPARE(m_boxes.count("Cancel Update?"), 1); // no question replayed
        QCOMPARE(Text(*dlg, CUpdateDlg::IDCANCEL), QStringLiteral("Cancel"));
    }
};

QTEST_MAIN(TestStartCancel)
#include "tst_start_cancel.moc"
