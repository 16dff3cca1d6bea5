// The dialog's COM buttons over a port list that changes while it runs
// (TAVRIN_PORTS_DIR): the tooltips after the pointer enters a button, the
// device that Start opens, and Start on a button with no port behind it.
// Driven through the window, as an operator does.
#include <QtTest>

#include "fileserver/CFileServer.h"
#include "app/CUpdateDlg.h"
#include "tests/app/DialogProbe.h"
#include "tests/support/TestPackage.h"

#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolTip>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using namespace DialogProbe;

namespace {

// A pseudo-terminal standing in for a serial adapter; the test reads what
// the program sends from its master side.
class FakeAdapter
{
public:
    FakeAdapter()
    {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0) {
            m_path = QString::fromLocal8Bit(name);
            ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~FakeAdapter()
    {
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
    }
    FakeAdapter(const FakeAdapter &) = delete;
    FakeAdapter &operator=(const FakeAdapter &) = delete;

    QString Path() const { return m_path; }
    // Everything the program has sent so far.
    QByteArray Received()
    {
        char buffer[512];
        for (ssize_t n; (n = ::read(m_master, buffer, sizeof buffer)) > 0;)
            m_received.append(buffer, n);
        return m_received;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    QByteArray m_received;
};

} // namespace

class TestComPorts : public QObject
{
    Q_OBJECT

    QTemporaryDir m_release;
    QTemporaryDir m_ports;
    QStringList m_boxes;

    std::unique_ptr<CUpdateDlg> ShowDialog()
    {
        m_boxes.clear();
        auto dlg = std::make_unique<CUpdateDlg>();
        dlg->SetExeFolder(m_release.path());
        dlg->SetMessageBoxHandler([this](QMessageBox::Icon, const QString &text, QMessageBox::StandardButtons) {
            m_boxes.append(text);
            return QMessageBox::Yes; // the serial update's question: go on
        });
        dlg->OnInitDialog();
        dlg->show();
        dlg->activateWindow();
        return dlg;
    }

    // A USB adapter plugged in: its link in the ports folder, with its product.
    void PlugIn(const QString &byId, const QString &device, const QByteArray &product)
    {
        TestPackage::WriteFile(m_ports.filePath(byId + ".port"), "vid=0403\npid=6001\nproduct=" + product + "\n");
        QVERIFY(QFile::link(device, m_ports.filePath(byId)));
    }

    static void ClickOn(CUpdateDlg &dlg, int id)
    {
        QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, {}, Centre(dlg.Control(id)));
    }
    static void Hover(CUpdateDlg &dlg, int id)
    {
        // Out to a spot of the window away from the buttons first, so that
        // the pointer enters the button afresh.
        QTest::mouseMove(dlg.windowHandle(), QPoint(2, 2));
        QTest::mouseMove(dlg.windowHandle(), Centre(dlg.Control(id)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_release.isValid() && m_ports.isValid());
        TestPackage::Write(m_release.path());
        TheFileServer().SetPort(0);
        qputenv("TAVRIN_PORTS_DIR", m_ports.path().toLocal8Bit());
        for (int n = 1; n <= 4; ++n)
            qunsetenv(QStringLiteral("TAVRIN_COM%1").arg(n).toLatin1().constData());
    }
    void cleanup()
    {
        for (const QString &name : QDir(m_ports.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            QFile::remove(m_ports.filePath(name));
        qunsetenv("TAVRIN_COM2");
    }

    // The tooltips follow the ports as they come and go, read when the pointer enters.
    void toolTipsFollowThePorts()
    {
        auto dlg = ShowDialog();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        QWidget *com1 = dlg->Control(CUpdateDlg::IDC_COM1);
        QCOMPARE(com1->toolTip(), QStringLiteral("No serial port behind COM1: none is present"));

        FakeAdapter a, b;
        PlugIn("usb-Alpha_Cable_A1-if00-port0", a.Path(), "Alpha Cable");
        PlugIn("usb-Beta_Cable_B2-if00-port0", b.Path(), "Beta Cable");
        Hover(*dlg, CUpdateDlg::IDC_COM1);
        QTRY_COMPARE(com1->toolTip(), a.Path() + " (Alpha Cable)");
        Hover(*dlg, CUpdateDlg::IDC_COM2);
        QTRY_COMPARE(dlg->Control(CUpdateDlg::IDC_COM2)->toolTip(), b.Path() + " (Beta Cable)");
        Hover(*dlg, CUpdateDlg::IDC_COM3);
        QTRY_COMPARE(dlg->Control(CUpdateDlg::IDC_COM3)->toolTip(),
                     QStringLiteral("No serial port behind COM3: only 2 are present"));
        // The tooltip that shows is that text.
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("No serial port behind COM3: only 2 are present"));
        QToolTip::hideText();

        // TAVRIN_COMn wins; a listed device keeps its product.
        qputenv("TAVRIN_COM2", a.Path().toLocal8Bit());
        Hover(*dlg, CUpdateDlg::IDC_COM2);
        QTRY_COMPARE(dlg->Control(CUpdateDlg::IDC_COM2)->toolTip(), a.Path() + " (Alpha Cable)");
        qputenv("TAVRIN_COM2", "/dev/ttyUSB7");
        Hover(*dlg, CUpdateDlg::IDC_COM2);
        QTRY_COMPARE(dlg->Control(CUpdateDlg::IDC_COM2)->toolTip(), QStringLiteral("/dev/ttyUSB7"));

        // Unplugged: the first button now names the one left.
        QVERIFY(QFile::remove(m_ports.filePath("usb-Alpha_Cable_A1-if00-port0")));
        Hover(*dlg, CUpdateDlg::IDC_COM1);
        QTRY_COMPARE(com1->toolTip(), b.Path() + " (Beta Cable)");
    }

    // The list is read at Start: adapters plugged in after the dialog opened,
    // COM2 chosen; Start opens the second one and sends nothing to the first.
    void startOpensThePortOfTheButton()
    {
        auto dlg = ShowDialog();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        ClickOn(*dlg, CUpdateDlg::IDC_COM2);
        QTRY_VERIFY(static_cast<QRadioButton *>(dlg->Control(CUpdateDlg::IDC_COM2))->isChecked());
        FakeAdapter a, b;
        PlugIn("usb-Alpha_Cable_A1-if00-port0", a.Path(), "Alpha Cable");
        PlugIn("usb-Beta_Cable_B2-if00-port0", b.Path(), "Beta Cable");

        ClickOn(*dlg, CUpdateDlg::IDOK);
        QTRY_VERIFY_WITH_TIMEOUT(!b.Received().isEmpty(), 10000);
        QCOMPARE(a.Received(), QByteArray());
        dlg.reset(); // ends the run
    }

    // Start on a button with no port behind it fails as a port that cannot be opened does.
    void startWithoutAPort()
    {
        FakeAdapter a;
        PlugIn("usb-Alpha_Cable_A1-if00-port0", a.Path(), "Alpha Cable");
        auto dlg = ShowDialog();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        ClickOn(*dlg, CUpdateDlg::IDC_COM3);
        QTRY_VERIFY(static_cast<QRadioButton *>(dlg->Control(CUpdateDlg::IDC_COM3))->isChecked());
        ClickOn(*dlg, CUpdateDlg::IDOK);
        QTRY_VERIFY_WITH_TIMEOUT(m_boxes.size() == 2, 10000);
        QVERIFY2(m_boxes.first().startsWith("The serial update can take up to 40 minutes."), qPrintable(m_boxes.first()));
        QCOMPARE(m_boxes.last(), QStringLiteral("Error: invalid_handle_value\n ERROR #2"));
        QCOMPARE(a.Received(), QByteArray());
    }
};

QTEST_MAIN(TestComPorts)
#include "tst_comports.moc"
