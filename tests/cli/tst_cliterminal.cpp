/*
 * Checks two parts of the command-line tool that need real system facilities: SignalBridge, which
 * turns POSIX signals into a Qt signal, and TerminalQuestion, which asks a yes/no question on a
 * terminal. The signal tests raise signals in this very process and compare the installed
 * handlers. The question tests first check the parsing of an answer alone, then run whole
 * dialogues over a pseudo-terminal, with a QBuffer collecting what is printed.
 */
#include <QtTest>

#include <QBuffer>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "cli/runs/SignalBridge.h"
#include "cli/runs/TerminalQuestion.h"

namespace {

// A pseudo-terminal pair: the question reads the slave side, the test types
// on the master side.
struct Pty
{
    int master = -1;
    int slave = -1;
    Pty()
    {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            master = slave = -1;
    }
    ~Pty()
    {
        CloseMaster();
        if (slave >= 0)
            ::close(slave);
    }
    // Hangs up the typing side early. Setting master to -1 keeps the destructor from closing the
    // same number twice, which by then could belong to another open file.
    void CloseMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    bool Type(const QByteArray &bytes) const { return ::write(master, bytes.constData(), bytes.size()) == bytes.size(); }
};

} // namespace

class TestCliTerminal : public QObject
{
    Q_OBJECT

private slots:
    void signalReachesTheEventLoop_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP: a dropped SSH session") << SIGHUP;
    }

    void signalReachesTheEventLoop()
    {
        QFETCH(int, signalNumber);
        SignalBridge bridge;
        QVERIFY(bridge.IsActive());
        QSignalSpy spy(&bridge, &SignalBridge::Received);
        QCOMPARE(::raise(signalNumber), 0); // the process lives on: the bridge took it
        // Received is delivered from the event loop, not from inside raise, so the spy has to wait
        // for it.
        QVERIFY(spy.wait());
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().first().toInt(), signalNumber);
        QCOMPARE(bridge.LastSignal(), signalNumber);
    }

    void previousHandlerComesBack()
    {
        struct sigaction before = {};
        QCOMPARE(::sigaction(SIGTERM, nullptr, &before), 0);
        {
            // The inner scope destroys the bridge before the handler is read again; without it,
            // the last comparison would still see the bridge's handler.
            SignalBridge bridge;
            struct sigaction during = {};
            QCOMPARE(::sigaction(SIGTERM, nullptr, &during), 0);
            QVERIFY(during.sa_handler != before.sa_handler);
        }
        struct sigaction after = {};
        QCOMPARE(::sigaction(SIGTERM, nullptr, &after), 0);
        QVERIFY(after.sa_handler == before.sa_handler);
    }

    void interpret_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("answer"); // 1 yes, 0 no, -1 ask again
        QTest::newRow("y") << "y" << 1;
        QTest::newRow("Yes with blanks") << "  Yes " << 1;
        QTest::newRow("n") << "n" << 0;
        QTest::newRow("NO") << "NO" << 0;
        QTest::newRow("empty: the default") << "" << 0;
        QTest::newRow("other") << "maybe" << -1;
        QTest::newRow("yess") << "yess" << -1;
    }

    void interpret()
    {
        QFETCH(QString, line);
        QFETCH(int, answer);
        const std::optional<bool> got = TerminalQuestion::Interpret(line);
        // Folds the optional into the column's numbers: true gives 1, false gives 0, and no value
        // gives -1.
        QCOMPARE(got ? int(*got) : -1, answer);
    }

    void asksUntilAnswered()
    {
        Pty pty;
        QVERIFY(pty.master >= 0);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        TerminalQuestion question(pty.slave, out);
        QSignalSpy answered(&question, &TerminalQuestion::Answered);
        question.Ask(QStringLiteral("The serial update can take up to 40 minutes.     \r\nDo you wish to continue?\r\n"));
        QVERIFY(question.IsAsking());
        QVERIFY(pty.Type("perhaps\n"));
        // The second prompt proves that "perhaps" was read and turned down. Checking for an answer
        // before that would prove nothing.
        QTRY_COMPARE(out.data().count("[y/N]"), 2);
        QCOMPARE(answered.size(), 0);
        QVERIFY(pty.Type("y\n"));
        QVERIFY(answered.wait());
        QCOMPARE(answered.first().first().toBool(), true);
        QVERIFY(!question.IsAsking());
        // Takes the text before the first prompt: the blanks ahead of the line end are gone, \r\n
        // has become \n, and the prompt follows the last word on its line.
        QCOMPARE(out.data().left(out.data().indexOf(" [y/N]")),
                 QByteArray("The serial update can take up to 40 minutes.\nDo you wish to continue?"));
    }

    void endOfInputSaysNo()
    {
        Pty pty;
        QVERIFY(pty.master >= 0);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        TerminalQuestion question(pty.slave, out);
        QSignalSpy answered(&question, &TerminalQuestion::Answered);
        question.Ask(QStringLiteral("Continue?"));
        // Once the master is closed, reading the slave reports a hang-up instead of blocking,
        // which has to count as a no.
        pty.CloseMaster(); // the terminal went away
        QVERIFY(answered.wait());
        QCOMPARE(answered.first().first().toBool(), false);
    }
};

QTEST_GUILESS_MAIN(TestCliTerminal)
#include "tst_cliterminal.moc"
