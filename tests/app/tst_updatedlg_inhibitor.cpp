#include <QtTest>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusUnixFileDescriptor>

#include "app/CUpdateDlg.h"
#include "tests/support/TestPackage.h"
#include "tests/support/PrivateBus.h"

#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace {

// Stands in for logind on a private bus: each Inhibit call gets the write end
// of a fresh pipe.
class FakeLogin : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    int Calls() const { return m_calls.load(); }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &, const QString &, const QString &, const QString &)
    {
        ++m_calls;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        ::close(fds[0]);
        QDBusUnixFileDescriptor out(fds[1]);
        ::close(fds[1]);
        return out;
    }

private:
    std::atomic<int> m_calls{0};
};

} // namespace

// The dialog keeps the machine awake from the transfer's beginning until it is
// idle again, the update has succeeded or the window goes: driven by the
// engine's events as they reach the dialog.
class TestUpdateDlgInhibitor : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QThread m_serviceThread;
    FakeLogin *m_fake = nullptr;

    // Whether the machine was kept awake while each box was open.
    QList<bool> m_inhibitedAtBox;

    std::unique_ptr<CUpdateDlg> MakeDialog()
    {
        auto dlg = std::make_unique<CUpdateDlg>();
        CUpdateDlg *raw = dlg.get();
        dlg->SetExeFolder(m_dir.path());
        m_inhibitedAtBox.clear();
        dlg->SetMessageBoxHandler([this, raw](QMessageBox::Icon, const QString &, QMessageBox::StandardButtons) {
            m_inhibitedAtBox << raw->IsSleepInhibited();
            return QMessageBox::Ok;
        });
        dlg->SetSleepInhibitorBus(m_address);
        dlg->OnInitDialog();
        return dlg;
    }

private slots:
    void initTestCase()
    {
        TestPackage::Write(m_dir.path());
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed (Debian package dbus-daemon)");
        m_address = StartPrivateBus(m_daemon, m_dir.path());
        QVERIFY(!m_address.isEmpty());

        QDBusConnection service = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-login1"));
        QVERIFY(service.isConnected());
        m_fake = new FakeLogin;
        m_fake->moveToThread(&m_serviceThread); // answers while the dialog blocks in its call
        connect(&m_serviceThread, &QThread::finished, m_fake, &QObject::deleteLater);
        m_serviceThread.start();
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/login1"), m_fake, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.login1")));
    }

    void cleanupTestCase()
    {
        if (m_fake)
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-login1"));
        m_serviceThread.quit();
        m_serviceThread.wait();
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(5000);
        }
    }

    void heldWhileBusy_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("reset") << "reset";
        QTest::newRow("success") << "success";
        QTest::newRow("window destroyed") << "destroy";
    }
    void heldWhileBusy()
    {
        QFETCH(QString, ending);
        auto dlg = MakeDialog();
        QVERIFY(!dlg->IsSleepInhibited());
        const int callsBefore = m_fake->Calls();
        dlg->TransferBegun(1000);
        QTRY_VERIFY(dlg->IsSleepInhibited()); // the bus answers while the GUI thread runs on
        dlg->TransferBegun(1000); // a fresh attempt within the busy period: one call is enough
        QCOMPARE(m_fake->Calls(), callsBefore + 1);

        if (ending == "reset") {
            dlg->Finished(UpdateResult::TransferFailed, QStringLiteral("No request!     \nUpdate failed"));
        } else if (ending == "success") {
            // The success box is shown with the machine free to sleep again.
            auto reply = std::make_shared<FaceReply>();
            dlg->Asked({UpdateQuestion::Success, QStringLiteral("Update successful       ")}, reply);
            QCOMPARE(reply->Wait(), std::optional<FaceReply::Answer>(FaceReply::Ok));
            QCOMPARE(m_inhibitedAtBox, QList<bool>{false});
            dlg->Finished(UpdateResult::Succeeded, QString());
        } else {
            dlg->DestroyWindow();
        }
        QVERIFY(!dlg->IsSleepInhibited());

        if (ending == "reset") { // the next busy period takes it again
            dlg->TransferBegun(1000);
            QTRY_VERIFY(dlg->IsSleepInhibited());
            QCOMPARE(m_fake->Calls(), callsBefore + 2);
        }
    }
};

QTEST_MAIN(TestUpdateDlgInhibitor)
#include "tst_updatedlg_inhibitor.moc"
