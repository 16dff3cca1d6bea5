#include <QtTest>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusUnixFileDescriptor>

#include "hosting/SleepInhibitor.h"
#include "tests/support/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>

using namespace std::chrono_literals;

namespace {

// Stands in for logind: hands out the write end of a pipe per Inhibit call and
// keeps the read end, which reports a hang-up once every copy of the write end
// is closed - the way logind notices that an inhibitor is given back.
class FakeLogin : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    enum class Answer { Descriptor, Error, Silence, Late };

    ~FakeLogin() override
    {
        if (m_readFd >= 0)
            ::close(m_readFd);
    }

    void SetAnswer(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = answer;
    }
    int Calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    QStringList LastArguments() const
    {
        std::lock_guard lock(m_mutex);
        return m_arguments;
    }
    int ReadEnd() const
    {
        std::lock_guard lock(m_mutex);
        return m_readFd;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why,
                                    const QString &mode)
    {
        std::lock_guard lock(m_mutex);
        ++m_calls;
        m_arguments = {what, who, why, mode};
        if (m_answer == Answer::Error) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not allowed"));
            return {};
        }
        if (m_answer == Answer::Silence) {
            setDelayedReply(true); // and never answer
            return {};
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        if (m_readFd >= 0)
            ::close(m_readFd);
        m_readFd = fds[0];
        QDBusUnixFileDescriptor out(fds[1]); // keeps its own copy
        ::close(fds[1]);
        if (m_answer == Answer::Late) {
            // Answers after the caller may have given up.
            setDelayedReply(true);
            QTimer::singleShot(300, this, [reply = message().createReply(QVariant::fromValue(out)),
                                           bus = connection()] { bus.send(reply); });
            return {};
        }
        return out;
    }

private:
    mutable std::mutex m_mutex;
    Answer m_answer = Answer::Descriptor;
    int m_calls = 0;
    QStringList m_arguments;
    int m_readFd = -1;
};

// True when every write end of the fake's pipe is closed, waiting up to 5 s.
bool WriterGone(int readFd, int waitMs = 5000)
{
    pollfd p{readFd, POLLIN, 0};
    return ::poll(&p, 1, waitMs) == 1 && (p.revents & (POLLHUP | POLLIN));
}

} // namespace

class TestSleepInhibitor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void withoutBus_data();
    void withoutBus();
    void systemBusIsConsistent();
    void holdsAndReleasesInhibitor();
    void destructorReleases();
    void refusedOrUnanswered_data();
    void refusedOrUnanswered();
    void silentBusDoesNotBlockTheCaller();
    void lateAnswerAfterReleaseIsGivenBack();

private:
    void RequireBus();

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QThread m_serviceThread;
    FakeLogin *m_fake = nullptr;
};

void TestSleepInhibitor::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        return; // the private-bus tests skip themselves
    m_address = StartPrivateBus(m_daemon, m_dir.path());
    QVERIFY(!m_address.isEmpty());

    QDBusConnection service = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-login1"));
    QVERIFY2(service.isConnected(), qPrintable(service.lastError().message()));
    m_fake = new FakeLogin;
    // Its own thread, so it can answer while the test thread blocks in the call.
    m_fake->moveToThread(&m_serviceThread);
    connect(&m_serviceThread, &QThread::finished, m_fake, &QObject::deleteLater);
    m_serviceThread.start();
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/login1"), m_fake,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.login1")));
}

void TestSleepInhibitor::init()
{
    if (m_fake)
        m_fake->SetAnswer(FakeLogin::Answer::Descriptor);
}

void TestSleepInhibitor::cleanupTestCase()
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

void TestSleepInhibitor::RequireBus()
{
    if (m_address.isEmpty())
        QSKIP("dbus-daemon is not installed (Debian package dbus-daemon)");
}

void TestSleepInhibitor::withoutBus_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("no socket") << QStringLiteral("unix:path=%1").arg(m_dir.filePath(QStringLiteral("none")));
    QTest::newRow("malformed address") << QStringLiteral("nonsense");
}

void TestSleepInhibitor::withoutBus()
{
    QFETCH(QString, address);
    QElapsedTimer clock;
    clock.start();
    {
        SleepInhibitor inhibitor(address);
        QVERIFY(!inhibitor.Acquire());
        QVERIFY(!inhibitor.IsHeld());
        QCOMPARE(inhibitor.FileDescriptor(), -1);
        inhibitor.Release();
        inhibitor.Release();
        QVERIFY(!inhibitor.IsHeld());
    }
    QVERIFY2(clock.elapsed() < 5000, "a missing bus must fail at once, not hang");
}

// The machine's own system bus: held or not depending on the machine, but the
// answer is consistent and the hold is given back.
void TestSleepInhibitor::systemBusIsConsistent()
{
    SleepInhibitor inhibitor;
    const bool asked = inhibitor.Acquire();
    QCOMPARE(inhibitor.IsPending() || inhibitor.IsHeld(), asked);
    QTRY_VERIFY_WITH_TIMEOUT(!inhibitor.IsPending(), 10000);
    QCOMPARE(inhibitor.FileDescriptor() >= 0, inhibitor.IsHeld());
    QVERIFY(asked || !inhibitor.IsHeld());
    inhibitor.Release();
    QVERIFY(!inhibitor.IsHeld());
}

void TestSleepInhibitor::holdsAndReleasesInhibitor()
{
    RequireBus();
    const int callsBefore = m_fake->Calls();
    SleepInhibitor inhibitor(m_address);

    QVERIFY(inhibitor.Acquire());
    QTRY_VERIFY(inhibitor.IsHeld());
    QVERIFY(!inhibitor.IsPending());
    QCOMPARE(m_fake->Calls(), callsBefore + 1);
    QCOMPARE(m_fake->LastArguments(),
             (QStringList{QStringLiteral("sleep:shutdown"), QStringLiteral("TavrinUpdate"),
                          QStringLiteral("Firmware update in progress"), QStringLiteral("block")}));
    QVERIFY(fcntl(inhibitor.FileDescriptor(), F_GETFD) & FD_CLOEXEC);
    const int readEnd = m_fake->ReadEnd();
    QVERIFY(!WriterGone(readEnd, 0));

    QVERIFY(inhibitor.Acquire()); // already held: no second inhibitor
    QCOMPARE(m_fake->Calls(), callsBefore + 1);

    inhibitor.Release();
    QVERIFY(!inhibitor.IsHeld());
    QVERIFY(WriterGone(readEnd));
    inhibitor.Release();

    QVERIFY(inhibitor.Acquire()); // can be taken again for the next update
    QTRY_VERIFY(inhibitor.IsHeld());
    QCOMPARE(m_fake->Calls(), callsBefore + 2);
}

void TestSleepInhibitor::destructorReleases()
{
    RequireBus();
    int readEnd = -1;
    {
        SleepInhibitor inhibitor(m_address);
        QVERIFY(inhibitor.Acquire());
        QTRY_VERIFY(inhibitor.IsHeld());
        readEnd = m_fake->ReadEnd();
        QVERIFY(!WriterGone(readEnd, 0));
    }
    QVERIFY(WriterGone(readEnd));
}

void TestSleepInhibitor::refusedOrUnanswered_data()
{
    QTest::addColumn<FakeLogin::Answer>("answer");
    QTest::newRow("error reply") << FakeLogin::Answer::Error;
    QTest::newRow("no reply") << FakeLogin::Answer::Silence;
}

void TestSleepInhibitor::refusedOrUnanswered()
{
    RequireBus();
    QFETCH(FakeLogin::Answer, answer);
    m_fake->SetAnswer(answer);
    QElapsedTimer clock;
    clock.start();
    SleepInhibitor inhibitor(m_address, 300ms);
    QVERIFY(inhibitor.Acquire()); // the question went out
    QTRY_VERIFY_WITH_TIMEOUT(!inhibitor.IsPending(), 5000);
    QVERIFY(!inhibitor.IsHeld());
    QVERIFY2(clock.elapsed() < 5000, "the call must end with its time-out");
    inhibitor.Release();
}

void TestSleepInhibitor::silentBusDoesNotBlockTheCaller()
{
    RequireBus();
    m_fake->SetAnswer(FakeLogin::Answer::Silence);
    const int callsBefore = m_fake->Calls();
    SleepInhibitor inhibitor(m_address, 60s); // only the caller can end the wait
    QElapsedTimer clock;
    clock.start();
    QVERIFY(inhibitor.Acquire());
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(inhibitor.IsPending());
    QVERIFY(!inhibitor.IsHeld());
    QVERIFY(inhibitor.Acquire()); // still asking: no second question
    QTRY_COMPARE(m_fake->Calls(), callsBefore + 1);

    clock.restart();
    inhibitor.Release();
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!inhibitor.IsPending());
    QVERIFY(!inhibitor.IsHeld());
}

void TestSleepInhibitor::lateAnswerAfterReleaseIsGivenBack()
{
    RequireBus();
    m_fake->SetAnswer(FakeLogin::Answer::Late);
    const int callsBefore = m_fake->Calls();
    SleepInhibitor inhibitor(m_address);
    QVERIFY(inhibitor.Acquire());
    QTRY_COMPARE(m_fake->Calls(), callsBefore + 1); // logind has made the inhibitor
    const int readEnd = m_fake->ReadEnd();
    inhibitor.Release(); // before the answer
    // Once the answer has gone out, nobody holds the inhibitor.
    QTRY_VERIFY_WITH_TIMEOUT(WriterGone(readEnd, 0), 5000);
    QVERIFY(!inhibitor.IsHeld());
    QVERIFY(!inhibitor.IsPending());
}

QTEST_GUILESS_MAIN(TestSleepInhibitor)
#include "tst_sleepinhibitor.moc"
