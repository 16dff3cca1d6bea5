// A LAN conversation with the simulator: commands over its TCP port, then
// its FTP client against a scripted stand-in for the PC's file server.
#include "tools/instrument-sim/InstrumentSim.h"
#include "tools/instrument-sim/ExpectedPackage.h"
#include "tools/instrument-sim/SamplePackage.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Just enough of an FTP server for one client: the replies a download needs,
// passive and active data connections, files from a package.
class FakeFtpServer : public QObject
{
public:
    // The package is kept by reference and must outlive the server. A file named by corruptFile is
    // sent with one byte changed.
    FakeFtpServer(const ExpectedPackage& package, QString corruptFile)
        : m_package(package)
        , m_corruptFile(std::move(corruptFile))
    {
        // The listener hands out the control socket as its own child. Clearing the parent leaves
        // m_control as the only owner.
        connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            m_control.reset(m_listener.nextPendingConnection());
            m_control->setParent(nullptr);
            connect(m_control.get(), &QTcpSocket::readyRead, this, &FakeFtpServer::OnCommand);
            Reply("220 Welcome");
        });
        // Each PASV serves one data connection. The listener closes after accepting it, because
        // listen() fails on a server that is still listening and the next PASV calls it again.
        connect(&m_passive, &QTcpServer::newConnection, this, [this] {
            AttachData(m_passive.nextPendingConnection());
            m_passive.close();
        });
    }
    // Port 0 lets the system pick a free port, so Port() is meaningful only after Listen() has
    // succeeded.
    bool Listen() { return m_listener.listen(QHostAddress::LocalHost, 0); }
    quint16 Port() const { return m_listener.serverPort(); }

    // Control lines in order of arrival, recorded before they are interpreted, so a verb answered
    // with 502 is listed too.
    QStringList commands;

private:
    void Reply(const QByteArray& text) { m_control->write(text + "\r\n"); }

    void OnCommand()
    {
        // One readyRead may bring several commands or only part of one. Only complete lines are
        // taken, and the rest waits for the next signal.
        while (m_control->canReadLine()) {
            const QByteArray line = m_control->readLine().trimmed();
            commands << QString::fromLatin1(line);
            // "RETR gui.znc" splits into verb and argument at the first blank. A line without a
            // blank, such as "PASV", is all verb.
            const qsizetype blank = line.indexOf(' ');
            const QByteArray verb = blank < 0 ? line : line.left(blank);
            const QByteArray argument = blank < 0 ? QByteArray() : line.mid(blank + 1);
            if (verb == "USER") {
                Reply("331 Password required for " + argument);
            } else if (verb == "PASS") {
                // The login is decided here alone, since USER accepts any name.
                Reply(argument == "vqx" ? "230 User successfully logged in." : "530 Not logged in, user or password incorrect!");
            } else if (verb == "CWD") {
                Reply("250 \"/\" is current directory.");
            } else if (verb == "TYPE") {
                Reply("200 Type set to " + argument);
            } else if (verb == "PASV") {
                m_passive.listen(QHostAddress::LocalHost, 0);
                const quint16 port = m_passive.serverPort();
                // The port travels as two decimal bytes, high byte first: 50000 becomes 195,80
                // because 195 * 256 + 80 = 50000.
                Reply(QStringLiteral("227 Entering Passive Mode (127,0,0,1,%1,%2).").arg(port / 256).arg(port % 256).toLatin1());
            } else if (verb == "PORT") {
                // Fields 4 and 5 of h1,h2,h3,h4,p1,p2 are the port bytes. The address fields are
                // ignored, as Retrieve always dials the local host. Missing fields count as 0,
                // which Retrieve treats as no active port.
                const QList<QByteArray> parts = argument.split(',');
                m_activePort = quint16(parts.value(4).toInt() * 256 + parts.value(5).toInt());
                Reply("200 Port command successful.");
            } else if (verb == "RETR") {
                Retrieve(QString::fromLatin1(argument));
            } else if (verb == "QUIT") {
                Reply("220 Bye Bye");
                m_control->disconnectFromHost();
            } else {
                Reply("502 Command not implemented - Try HELP.");
            }
        }
    }

    // Answers RETR and starts the transfer, or leaves it pending until the data connection is
    // there. An unknown name gets 550 and no data.
    void Retrieve(const QString& name)
    {
        const std::optional<QByteArray> content = m_package.Expected(name);
        if (!content) {
            Reply("550 File not found.");
            return;
        }
        m_content = *content;
        // XOR with a non-zero value always changes the middle byte but keeps the size, so only a
        // look at the content can tell. The file must not be empty.
        if (name == m_corruptFile)
            m_content[m_content.size() / 2] = char(m_content[m_content.size() / 2] ^ 0x55);
        // Set before a data connection is attached or used, because Send does nothing without it.
        m_sending = true;
        Reply("150 Opening BINARY mode data connection for file transfer.");
        // An active port is good for one transfer and is cleared at once. In passive mode the
        // client may have connected before RETR, in which case the data goes out now; otherwise
        // AttachData sends it on arrival.
        if (m_activePort != 0) {
            auto* socket = new QTcpSocket;
            socket->connectToHost(QHostAddress::LocalHost, m_activePort);
            m_activePort = 0;
            AttachData(socket);
        } else if (m_data) {
            Send();
        }
    }

    // Takes ownership of the data socket. A passive one arrives connected and can be used
    // immediately, while an active one is still connecting and sends from its connected signal.
    void AttachData(QTcpSocket* socket)
    {
        socket->setParent(nullptr);
        m_data.reset(socket);
        if (socket->state() == QAbstractSocket::ConnectedState)
            Send();
        else
            connect(socket, &QTcpSocket::connected, this, &FakeFtpServer::Send);
    }

    // Reached from both the command side and the connection side, in either order. It acts only
    // when a RETR is pending and a socket exists, and clearing m_sending keeps a file from being
    // sent twice.
    void Send()
    {
        if (!m_sending || !m_data)
            return;
        m_sending = false;
        // The socket must outlive this call while its buffer drains, so it leaves m_data and
        // deletes itself once disconnected. Left in m_data, it would be destroyed when the next
        // connection replaces it.
        QTcpSocket* socket = m_data.release();
        socket->write(m_content);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost(); // after the buffered data
        Reply("226 Transfer complete");
    }

    const ExpectedPackage& m_package;
    QString m_corruptFile;
    QTcpServer m_listener;
    QTcpServer m_passive;
    std::unique_ptr<QTcpSocket> m_control;
    std::unique_ptr<QTcpSocket> m_data;
    // 0 means that no PORT command is waiting to be used.
    quint16 m_activePort = 0;
    QByteArray m_content;
    bool m_sending = false;
};

} // namespace

// Runs the simulator, the FTP server and the PC's command socket on one thread, so every wait has
// to keep the event loop turning.
class TestSimFtp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(SamplePackage::Write(m_dir.path(), 30000, &error), qPrintable(error));
        QVERIFY2(m_package.Load(m_dir.path(), &error), qPrintable(error));
    }

    void conversation_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("corruptFile");
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("passive") << false << QString() << int(SimFault::None) << 0;
        QTest::newRow("active") << true << QString() << int(SimFault::None) << 0;
        // The download itself succeeds here, and the failure comes from comparing the content with
        // the package.
        QTest::newRow("corrupt file") << false << "fpga/frac_n.hex" << int(SimFault::None) << 1;
        QTest::newRow("four files") << false << QString() << int(SimFault::FourFiles) << 0;
        QTest::newRow("abort") << false << QString() << int(SimFault::Abort) << 1;
    }
    void conversation()
    {
        QFETCH(bool, active);
        QFETCH(QString, corruptFile);
        QFETCH(int, fault);
        QFETCH(int, exitCode);

        // Created before the simulator, which needs its port, and therefore destroyed after it.
        FakeFtpServer server(m_package, corruptFile);
        QVERIFY(server.Listen());
        SimConfig config;
        config.pty = false;
        config.listenPort = 0;
        config.keyDelayMs = 50;
        config.idleTimeoutMs = 10000;
        config.ftpPort = server.Port();
        config.ftpActive = active;
        config.packageDir = m_dir.path();
        config.fault = SimFault(fault);
        config.faultAt = 2;
        InstrumentSim sim(config);
        // The spy and the transcript are connected before Start, so nothing emitted during
        // start-up is missed.
        QSignalSpy finished(&sim, &InstrumentSim::finished);
        QStringList transcript;
        connect(&sim, &InstrumentSim::transcript, this, [&](const QString& text) { transcript << text; });
        QString error;
        QVERIFY2(sim.Start(&error), qPrintable(error));

        QTcpSocket pc;
        pc.connectToHost(QHostAddress::LocalHost, sim.TcpPort());
        QTRY_VERIFY(pc.state() == QAbstractSocket::ConnectedState);
        // The wait spins the event loop, which lets the simulator on this same thread read the
        // command and reply.
        const auto ask = [&](const QByteArray& command) {
            pc.write(command + '\n');
            QTRY_VERIFY_WITH_TIMEOUT(pc.canReadLine(), 5000);
        };
        const QList<QByteArray> commands = {
            "*IDN?", "SYST:COMM:ECH ON", "SERV:BOAR:PC:HWID?", "SYST:COMM:ETH:HNAM \"benchpc\"",
            "SYST:COMM:ETH:HIPA 127,0,0,1",
            "SERVICE:UPDATE FTP, \"gui.znc\", \"app_H3.bin\", \"NewVers\", \"fpga/digi_zf.hex\", \"fpga/frac_n.hex\""};
        const QList<QByteArray> replies = {"Tavrin Instruments, Tavrin,100042,1.40\n", "OK\n", "5\n", "OK\n", "OK\n", "OK\n"};
        for (qsizetype i = 0; i < commands.size(); ++i) {
            ask(commands[i]);
            QCOMPARE(pc.readLine(), replies[i]);
        }
        // REBOOT gets no reply line, so it does not go through ask.
        pc.write("REBOOT\n");

        const bool ended = finished.wait(30000);
        QVERIFY2(ended, qPrintable(transcript.join(QLatin1Char('\n'))));
        QCOMPARE(finished.first().first().toInt(), exitCode);

        QVERIFY(server.commands.contains(QStringLiteral("USER vqx")));
        QVERIFY(server.commands.contains(QStringLiteral("PASS vqx")));
        QStringList fetched;
        for (const QString& command : std::as_const(server.commands)) {
            if (command.startsWith(QLatin1String("RETR ")))
                fetched << command.mid(5);
        }
        // PASV belongs to passive runs only, and only if a file was requested.
        QCOMPARE(server.commands.contains(QStringLiteral("PASV")), !active && !fetched.isEmpty());
        const QString summary = sim.SummaryLine();
        switch (SimFault(fault)) {
        case SimFault::FourFiles:
            QCOMPARE(fetched, QStringList({"gui.znc", "app_H3.bin", "fpga/digi_zf.hex", "fpga/frac_n.hex"}));
            QVERIFY2(summary.startsWith(QStringLiteral("RESULT ok files=4/4 ")), qPrintable(summary));
            break;
        case SimFault::Abort:
            // With faultAt 2 the second file is the last one requested. The server answers ABOR
            // with 502 but still records it.
            QCOMPARE(fetched, QStringList({"gui.znc", "app_H3.bin"}));
            QVERIFY(server.commands.contains(QStringLiteral("ABOR")));
            QVERIFY2(summary.contains(QStringLiteral("app_H3.bin: download aborted")), qPrintable(summary));
            break;
        default:
            // The damaged file is the last of the five, so an intact and a corrupt run request the
            // same list.
            QCOMPARE(fetched, QStringList({"gui.znc", "app_H3.bin", "NewVers", "fpga/digi_zf.hex", "fpga/frac_n.hex"}));
            if (exitCode == 0)
                QVERIFY2(summary.startsWith(QStringLiteral("RESULT ok files=5/5 ")), qPrintable(summary));
            else
                QVERIFY2(summary.contains(QStringLiteral("fpga/frac_n.hex: content differs")), qPrintable(summary));
        }
        QVERIFY(server.commands.contains(QStringLiteral("QUIT")));
        // The server has already been shown to receive the password, so its absence here means
        // that the transcript leaves it out.
        for (const QString& line : std::as_const(transcript))
            QVERIFY2(!line.contains(QLatin1String("PASS vqx")), "the password reached the transcript");
    }

private:
    QTemporaryDir m_dir;
    ExpectedPackage m_package;
};

QTEST_GUILESS_MAIN(TestSimFtp)
#include "tst_simftp.moc"
