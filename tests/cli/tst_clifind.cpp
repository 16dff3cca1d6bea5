// Finding instruments instead of typing their names, through the real
// tavrin-update and instrument simulators: `discover` over loopback subnets
// with simulators, a silent and a flooding peer, its hosts file fed to
// `lan --hosts`; `ports` and usb: selectors over a ports folder in which a
// simulator appears late.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

#include "tests/cli/CliRun.h"
#include "tests/e2e/SimProcess.h"

namespace {

// Accepts and never answers; keeps what it was sent.
class SilentPeer : public QObject
{
public:
    // Returns false when the address and port cannot be bound. The peer lives in the test's own
    // thread, so it accepts and reads only while an event loop runs there, which Run provides
    // while it waits for the program.
    bool Listen(const QString &address, int port)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // drained until it gives null. The sockets are children of the server and go with it.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { received += socket->readAll(); });
        });
        return m_server.listen(QHostAddress(address), quint16(port));
    }
    // The bytes of all connections, one after another. A second connection that sent the same
    // question would therefore show up as a doubled text.
    QByteArray received;

private:
    QTcpServer m_server;
};

// Answers with an endless stream without a line end.
class FloodingPeer : public QObject
{
public:
    bool Listen(const QString &address, int port)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Tops the socket up whenever less than 64 KiB is waiting. At most 65535 + 65536 =
                // 131071 bytes are queued per connection, so a reader that stops does not make the
                // test's memory grow. The state check ends the stream once the other side has
                // closed.
                const auto flood = [this, socket] {
                    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 65536) {
                        socket->write(QByteArray(65536, 'x'));
                        // Counts what was queued, not what arrived; more than zero means that
                        // somebody connected.
                        sent += 65536;
                    }
                };
                connect(socket, &QTcpSocket::bytesWritten, this, flood);
                // The first block has to be written by hand: bytesWritten is emitted only after
                // something was written, and from then on each emission calls the lambda again.
                flood();
            }
        });
        return m_server.listen(QHostAddress(address), quint16(port));
    }
    qint64 sent = 0;

private:
    QTcpServer m_server;
};

} // namespace

// The package is made once in initTestCase and then only read. The state folder serves every run,
// and the hosts file that discover writes for lan lies in it too.
class TestCliFind : public QObject
{
    Q_OBJECT

    QTemporaryDir m_package;
    QTemporaryDir m_state;

    // Runs tavrin-update while this thread's event loop serves the in-process
    // peers; its exit code, or -1 when it crashed or outlived the bound.
    int Run(const QStringList &arguments, QByteArray &out, QByteArray &err,
            const QProcessEnvironment &extra = QProcessEnvironment())
    {
        // The state folder replaces the user's own, so a run leaves nothing in the home directory.
        // The entries of extra go in last and win over inherited ones of the same name.
        QProcess cli;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_state.path());
        for (const QString &key : extra.keys())
            environment.insert(key, extra.value(key));
        cli.setProcessEnvironment(environment);
        QSignalSpy finished(&cli, &QProcess::finished);
        cli.start(QStringLiteral(TAVRIN_CLI_BINARY), arguments);
        if (!cli.waitForStarted(10000))
            return -1;
        // The spy's wait spins the event loop. QProcess::waitForFinished would block this thread
        // instead, and SilentPeer and FloodingPeer could then neither accept nor send.
        const bool ended = finished.wait(120000);
        // Both arrays are replaced, not appended to, so a test can use the same pair for several
        // runs. They are filled before the timeout is handled, so that the output of a hanging run
        // is kept as well.
        out = cli.readAllStandardOutput();
        err = cli.readAllStandardError();
        if (!ended) {
            cli.kill();
            cli.waitForFinished();
            return -1;
        }
        // exitCode means something only after a normal exit; a crash must not pass for a code that
        // a test expects.
        return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    }

    // Holds this one entry and not the system's environment, because Run lays it over a full copy
    // of that.
    static QProcessEnvironment With(const QString &key, const QString &value)
    {
        QProcessEnvironment environment;
        environment.insert(key, value);
        return environment;
    }

    // Keeps the order of the events, so found[0] is the earliest of its type. The list is empty
    // when there is none, so callers compare its size before they index it.
    static QList<QJsonObject> OfType(const QList<QJsonObject> &events, const QString &type)
    {
        QList<QJsonObject> found;
        for (const QJsonObject &event : events)
            if (event.value("event").toString() == type)
                found << event;
        return found;
    }

private slots:
    void initTestCase()
    {
        QTcpSocket probe;
        if (!probe.bind(QHostAddress(QStringLiteral("127.0.0.5")), 0))
            QSKIP("the loopback addresses 127.0.0.2 and on are not usable on this machine");
        QVERIFY(m_package.isValid() && m_state.isValid());
        QVERIFY(SimProcess::MakeSample(m_package.path(), 20000));
    }

    // 127.0.0.0/27: a Tavrin, a Morvex, a silent acceptor and a flooding
    // peer; the rest refuse. Two rows, the hosts file names the Tavrin, and
    // lan --hosts on that file updates it.
    void discoverThenLanHosts()
    {
        // One port number serves all four peers, since discover asks every address on the same
        // --command-port. They can share it because each binds a loopback address of its own.
        const int tcpPort = CliTest::FreePort(QHostAddress("127.0.0.2"));
        const int ftpPort = CliTest::FreePort();
        SimProcess tavrin;
        QVERIFY(tavrin.StartTcp({"--package", m_package.path(), "--ftp-host", "127.0.0.1", "--ftp-port",
                                 QString::number(ftpPort), "--ftp-source", "127.0.0.2", "--key-delay", "1000",
                                 "--serial-number", "T-1", "--quiet"},
                                QStringLiteral("127.0.0.2:%1").arg(tcpPort)));
        SimProcess morvex;
        QVERIFY(morvex.StartTcp({"--model", "Morvex", "--serial-number", "M-7", "--firmware", "2.0", "--quiet"},
                                QStringLiteral("127.0.0.3:%1").arg(tcpPort)));
        SilentPeer silent;
        QVERIFY(silent.Listen("127.0.0.4", tcpPort));
        FloodingPeer flooding;
        QVERIFY(flooding.Listen("127.0.0.5", tcpPort));

        const QString hostsFile = m_state.filePath("bench.hosts");
        const QStringList discover{"discover", "--subnet", "127.0.0.0/27", "--command-port", QString::number(tcpPort),
                                   "--timeout", "1000", "--release", m_package.path()};
        QByteArray out, err;
        QCOMPARE(Run(discover + QStringList{"--hosts-file", hostsFile}, out, err), 0);
        // The whole of stdout is compared, so the rows must come in address order and nothing else
        // may be mixed in; the summary goes to stderr. The last column tells whether the
        // instrument takes the package given with --release.
        QCOMPARE(out, QByteArray("127.0.0.2\tTavrin Instruments\tTavrin\tT-1\t1.40\tyes\n"
                                 "127.0.0.3\tTavrin Instruments\tMorvex\tM-7\t2.0\tno\n"));
        QVERIFY2(err.contains("30 addresses asked, 2 instruments answered, 1 take the Tavrin release"), err.constData());
        // The silent peer was asked once and told nothing else; the flood was cut.
        QCOMPARE(silent.received, QByteArray("*IDN?\n"));
        QVERIFY(flooding.sent > 0);

        const QString written = CliTest::Slurp(hostsFile);
        QVERIFY2(written.contains("127.0.0.2  # Tavrin Instruments Tavrin serial T-1 firmware 1.40"), qPrintable(written));
        // An instrument that does not take the release stays out of the file, otherwise lan
        // --hosts would try to update it as well.
        QVERIFY(!written.contains("127.0.0.3"));

        // The same as JSON Lines.
        QCOMPARE(Run(discover + QStringList{"--json"}, out, err), 0);
        QCOMPARE(err, QByteArray());
        const QList<QJsonObject> events = CliTest::JsonEvents(out);
        const QList<QJsonObject> found = OfType(events, "instrument_found");
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0].value("address").toString(), QStringLiteral("127.0.0.2"));
        QCOMPARE(found[0].value("serial").toString(), QStringLiteral("T-1"));
        QCOMPARE(found[0].value("compatible").toBool(), true);
        QCOMPARE(found[1].value("model").toString(), QStringLiteral("Morvex"));
        QCOMPARE(found[1].value("firmware").toString(), QStringLiteral("2.0"));
        QCOMPARE(found[1].value("compatible").toBool(), false);
        QCOMPARE(events.last().value("event").toString(), QStringLiteral("result"));
        QCOMPARE(events.last().value("addresses").toInt(), 30);
        QCOMPARE(events.last().value("found").toInt(), 2);

        // discover, then lan --hosts: the bench is updated.
        QCOMPARE(Run({"lan", "--hosts", hostsFile, "--port", QString::number(tcpPort), "--ftp-port",
                      QString::number(ftpPort), "--release", m_package.path(), "--yes", "--json"},
                     out, err),
                 0);
        // The hosts file gives only the address, so the command port was passed again with --port.
        // The simulator's own verdict is checked besides the exit code, because it tells what
        // really arrived at the instrument.
        QVERIFY(tavrin.WaitForResult());
        QVERIFY2(tavrin.Output().contains("RESULT ok files=5/5"), qPrintable(tavrin.Output()));
        const QJsonObject result = CliTest::JsonEvents(out).last();
        QCOMPARE(result.value("exit_code").toInt(), 0);
        QVERIFY2(OfType(CliTest::JsonEvents(out), "connected").first().value("target").toString().startsWith("127.0.0.2"),
                 out.constData());
    }

    // Nobody answers: exit 3, and no error for the refusing addresses.
    void discoverFindsNone()
    {
        QByteArray out, err;
        QCOMPARE(Run({"discover", "--subnet", "127.0.0.8/30", "--command-port", QString::number(CliTest::FreePort()),
                      "--release", m_package.path()},
                     out, err),
                 3);
        QCOMPARE(out, QByteArray());
        QVERIFY2(err.contains("2 addresses asked, 0 instruments answered"), err.constData());
    }

    // Each reason is a part of the expected message, not the whole. The lengths 15 and 33 lie one
    // step outside the accepted range of 16 to 32.
    void badInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("larger than /16") << QStringList{"discover", "--subnet", "10.0.0.0/15"} << "larger than /16";
        QTest::newRow("no length") << QStringList{"discover", "--subnet", "10.0.0.0"} << "not a subnet";
        QTest::newRow("bad address") << QStringList{"discover", "--subnet", "10.0.300.0/24"} << "not a subnet";
        QTest::newRow("bad length") << QStringList{"discover", "--subnet", "10.0.0.0/33"} << "a number from 16 to 32";
        QTest::newRow("hosts file and json") << QStringList{"discover", "--hosts-file", "x", "--json"} << "do not go together";
        QTest::newRow("timeout") << QStringList{"discover", "--timeout", "10"} << "--timeout 10 is not";
        QTest::newRow("selector that does not parse")
            << QStringList{"serial", "--port", "usb:12345", "--yes"} << "is not a selector";
        QTest::newRow("option of another command") << QStringList{"ports", "--subnet", "10.0.0.0/24"} << "does not apply";
    }
    void badInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        // An empty folder, so that the serial ports of the machine cannot influence a row.
        QTemporaryDir ports;
        QByteArray out, err;
        // For ports, mid(2) of the two-element list is empty and no --release is added, which
        // leaves --subnet as the only option that can be refused. For the other commands mid(0)
        // keeps both elements.
        QCOMPARE(Run(arguments + QStringList{"--release", m_package.path()}.mid(arguments.first() == "ports" ? 2 : 0),
                     out, err, With("TAVRIN_PORTS_DIR", ports.path())),
                 2);
        // With --json the reason is the result's error on stdout.
        QVERIFY2((out + err).contains(reason.toUtf8()), (out + err).constData());
    }

    // A simulator plugged in late: its port is missing from `ports` until it
    // appears, then listed with its by-id name and USB ids, and a usb:
    // selector picks it for a dry run; its TCP listener opens late too.
    void simulatorAppearsInThePortsFolder()
    {
        QTemporaryDir ports;
        QProcess sim;
        sim.start(QStringLiteral(TAVRIN_SIM), {"--ports-dir", ports.path(), "--appear-after", "1", "--listen",
                                               "127.0.0.1:0", "--serial-number", "S-42", "--quiet"});
        QVERIFY(sim.waitForStarted());
        // The simulator reports its steps as lines, PTY, LINK and TCP in this order, and the test
        // uses them as its clock. Waiting for canReadLine makes sure that readLine never returns
        // half a line.
        QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 10000);
        const QByteArray ptyLine = sim.readLine();
        QVERIFY2(ptyLine.startsWith("PTY "), ptyLine.constData());
        const QString pty = QString::fromUtf8(ptyLine.mid(4)).trimmed();

        const QProcessEnvironment folder = With("TAVRIN_PORTS_DIR", ports.path());
        QByteArray out, err;
        QCOMPARE(Run({"ports", "--json"}, out, err, folder), 0);
        // Looked at after the listing has ended. If the LINK line is already there, the port may
        // have appeared in time to be listed, and an empty list can no longer be demanded.
        const bool appearedAlready = sim.canReadLine();
        if (!appearedAlready) // unless this machine took a second to get here
            QCOMPARE(OfType(CliTest::JsonEvents(out), "port").size(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 10000);
        const QByteArray linkLine = sim.readLine();
        QVERIFY2(linkLine.startsWith("LINK "), linkLine.constData());
        QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 10000);
        const QByteArray tcpLine = sim.readLine().trimmed();
        QVERIFY2(tcpLine.startsWith("TCP 127.0.0.1:"), tcpLine.constData());
        QTcpSocket command;
        command.connectToHost(QHostAddress::LocalHost, quint16(tcpLine.split(':').last().toInt()));
        QVERIFY(command.waitForConnected(5000));

        QCOMPARE(Run({"ports", "--json"}, out, err, folder), 0);
        const QList<QJsonObject> listed = OfType(CliTest::JsonEvents(out), "port");
        QCOMPARE(listed.size(), 1);
        const QString link = QString::fromUtf8(linkLine.mid(5)).trimmed();
        // The device is reported with links resolved, whereas by_id keeps the path of the link
        // itself. Both have to lead to the same pseudo-terminal.
        QCOMPARE(listed[0].value("device").toString(), QFileInfo(pty).canonicalFilePath());
        QCOMPARE(listed[0].value("by_id").toString(), link);
        QCOMPARE(listed[0].value("kind").toString(), QStringLiteral("usb-cdc"));
        QCOMPARE(listed[0].value("vendor_id").toString(), QStringLiteral("1209"));
        QCOMPARE(listed[0].value("product_id").toString(), QStringLiteral("7a51"));
        QCOMPARE(listed[0].value("serial_number").toString(), QStringLiteral("S-42"));
        QCOMPARE(listed[0].value("com").toString(), QStringLiteral("COM1"));

        // Plain lines: the by-id path whole, tab-separated.
        QCOMPARE(Run({"ports"}, out, err, folder), 0);
        QCOMPARE(out, (QStringList{QFileInfo(pty).canonicalFilePath(), link, "usb-cdc", "1209:7a51",
                                   "Tavrin Instruments", "Tavrin instrument simulator", "S-42", "COM1"}
                           .join('\t')
                       + '\n')
                          .toUtf8());

        // The selector is made of vendor id, product id and serial number. The connected event
        // must name the device it was resolved to, not the selector.
        QCOMPARE(Run({"serial", "--port", "usb:1209:7a51:S-42", "--dry-run", "--json", "--release", m_package.path()},
                     out, err, folder),
                 0);
        const QList<QJsonObject> connected = OfType(CliTest::JsonEvents(out), "connected");
        QCOMPARE(connected.size(), 1);
        QCOMPARE(connected[0].value("target").toString(), QFileInfo(pty).canonicalFilePath());

        // A selector without a match ends with exit code 2, and the message offers the selectors
        // that would work.
        QCOMPARE(Run({"serial", "--port", "usb:1209:7a51:nobody", "--dry-run", "--release", m_package.path()}, out,
                     err, folder),
                 2);
        QVERIFY2(err.contains("no serial port matches usb:1209:7a51:nobody; USB ports present: ")
                     && err.contains("usb:1209:7a51:S-42"),
                 err.constData());

        sim.terminate();
        // The link is gone only once the simulator has ended, so the wait must come before the
        // check. The listing after it shows that ports reads the folder anew each time.
        QVERIFY(sim.waitForFinished(10000));
        QVERIFY(!QFileInfo::exists(link)); // unplugged
        QCOMPARE(Run({"ports", "--json"}, out, err, folder), 0);
        QCOMPARE(OfType(CliTest::JsonEvents(out), "port").size(), 0);
    }
};

// Creates a QCoreApplication, which the sockets and processes need for their events, but no
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestCliFind)
#include "tst_clifind.moc"
