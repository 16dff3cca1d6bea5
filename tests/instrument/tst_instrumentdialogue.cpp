// The SCPI command dialogue, against an instrument played on the far end of
// a pseudo-terminal or a loopback TCP connection.
#include "instrument/InstrumentDialogue.h"
#include "tests/link/TestPeers.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QSysInfo>
#include <QTest>

#include <termios.h>

#include <cerrno>
#include <map>
#include <memory>
#include <thread>

namespace {

constexpr int kCom = 6;
constexpr int kNever = 99;

// Answers each line that starts with `prefix` with "ERR" until its n-th
// occurrence (1-based), then with `ok`; other lines get nothing.
struct Acknowledger
{
    QByteArray prefix;
    int okFrom;
    QByteArray ok = "OK";
};

ScriptedInstrument::Responder Answering(QList<Acknowledger> rules)
{
    auto seen = std::make_shared<std::map<QByteArray, int>>();
    return [rules, seen](const QByteArray &line, int) -> QByteArray {
        for (const Acknowledger &rule : rules) {
            if (!line.startsWith(rule.prefix))
                continue;
            const int count = ++(*seen)[rule.prefix];
            return (count >= rule.okFrom ? rule.ok : QByteArray("ERR")) + "\r\n";
        }
        return {};
    };
}

ScriptedInstrument::Responder Replying(const QByteArray &reply)
{
    return [reply](const QByteArray &, int) { return reply; };
}

} // namespace

class TestInstrumentDialogue : public QObject
{
    Q_OBJECT

private:
    // A serial link to a pseudo-terminal whose far end plays the instrument.
    struct SerialRig
    {
        explicit SerialRig(ScriptedInstrument::Responder responder)
            : pty(kCom)
        {
            CPort::Timeouts t;
            t.serialReadMs = 300; // only a silent instrument waits for it
            port.SetTimeouts(t);
            port.OpenSerial(kCom, 57600, 8, 0, 0);
            instrument = std::make_unique<ScriptedInstrument>(pty.Master(), std::move(responder));
        }
        InstrumentDialogue Dialogue()
        {
            return InstrumentDialogue(port, [this](int ms) { waits.append(ms); });
        }
        PtyPair pty;
        CPort port;
        std::unique_ptr<ScriptedInstrument> instrument;
        QList<int> waits;
    };

    static QList<QByteArray> Repeated(const QByteArray &line, int times)
    {
        QList<QByteArray> lines;
        for (int i = 0; i < times; ++i)
            lines.append(line);
        return lines;
    }

private slots:
    void stripReply_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stripped");
        QTest::newRow("quoted number") << "\"3\"\r\n" << "3";
        QTest::newRow("inner characters") << "a\"b\rc\nd" << "abcd";
        QTest::newRow("nothing to strip") << "ERR 12" << "ERR 12";
        QTest::newRow("only strippable") << "\r\n\"\"" << "";
    }

    void stripReply()
    {
        QFETCH(QString, text);
        QFETCH(QString, stripped);
        StripReply(text);
        QCOMPARE(text, stripped);
    }

    void queryModel_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("model");
        QTest::newRow("maker, model, more") << QByteArray("Maker, Tavrin,123456,1.50\r\n") << "Tavrin";
        QTest::newRow("no blank after comma") << QByteArray("Maker,Tavrin,123456\r\n") << "Tavrin";
        QTest::newRow("IEEE 488.2 form, Morvex") << QByteArray("MAKER,Morvex,123,1.0\n") << "Morvex";
        QTest::newRow("blank only after the second comma") << QByteArray("MAKER,Morvex, 123, 1.0\n") << "Morvex";
        QTest::newRow("only one blank is skipped") << QByteArray("Maker,  Tavrin,1\r\n") << " Tavrin";
        QTest::newRow("empty model with blank") << QByteArray("Maker, ,1\r\n") << "";
        QTest::newRow("empty model without blank") << QByteArray("Maker,,1\r\n") << "";
        QTest::newRow("comma last") << QByteArray("Maker,") << "";
        QTest::newRow("blank before second comma kept") << QByteArray("Maker, Morvex ,1\r\n") << "Morvex ";
        QTest::newRow("one comma") << QByteArray("Maker, Tavrin\r\n") << "";
        QTest::newRow("no comma") << QByteArray("ERR\r\n") << "";
        QTest::newRow("silent") << QByteArray() << "";
    }

    void queryModel()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, model);
        SerialRig rig(Replying(reply));
        QCOMPARE(rig.Dialogue().QueryModel(), model);
        QCOMPARE(rig.instrument->Lines(), QList<QByteArray>{"*IDN?"});
        QCOMPARE(rig.waits, QList<int>{100});
    }

    void setEcho_data()
    {
        QTest::addColumn<int>("okFrom");
        QTest::addColumn<QByteArray>("ok");
        QTest::addColumn<int>("sends");
        QTest::newRow("first reply") << 1 << QByteArray("OK") << 1;
        QTest::newRow("lower case") << 1 << QByteArray("ok") << 1;
        QTest::newRow("inside a longer reply") << 2 << QByteArray("SYST:COMM:ECH ON Ok") << 2;
        QTest::newRow("fourth reply") << 4 << QByteArray("OK") << 4;
        QTest::newRow("fifth reply is too late") << 5 << QByteArray("OK") << 5;
        QTest::newRow("sixth reply") << 6 << QByteArray("OK") << 6;
        QTest::newRow("never") << kNever << QByteArray("OK") << 6;
    }

    void setEcho()
    {
        QFETCH(int, okFrom);
        QFETCH(QByteArray, ok);
        QFETCH(int, sends);
        SerialRig rig(Answering({{"SYST:COMM:ECH ON", okFrom, ok}}));
        QCOMPARE(rig.Dialogue().SetEcho(QStringLiteral("ON")), sends);
        QCOMPARE(rig.instrument->Lines(), Repeated("SYST:COMM:ECH ON", sends));
        QCOMPARE(rig.waits, QList<int>(sends, 1000));
    }

    void setEchoOffSendsWithoutReading()
    {
        SerialRig rig(Replying("OK\n"));
        InstrumentDialogue dialogue = rig.Dialogue();
        QCOMPARE(dialogue.SetEcho(QStringLiteral("OFF")), 0);
        QCOMPARE(dialogue.SetEcho(QStringLiteral("on")), 0); // anything else: nothing sent
        QVERIFY(rig.waits.isEmpty());
        // The answer to OFF is still unread on the line.
        QByteArray pending;
        QCOMPARE(rig.port.Receive(pending), 3);
        QCOMPARE(rig.instrument->Lines(), QList<QByteArray>{"SYST:COMM:ECH OFF"});
    }

    void setEchoOnce_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << QByteArray("OK\r\n") << true;
        QTest::newRow("ok") << QByteArray("ok\n") << true;
        QTest::newRow("ERR") << QByteArray("ERR\r\n") << false;
        QTest::newRow("silent") << QByteArray() << false;
    }

    void setEchoOnce()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, ok);
        SerialRig rig(Replying(reply));
        QCOMPARE(rig.Dialogue().SetEchoOnce(), ok);
        QCOMPARE(rig.instrument->Lines(), QList<QByteArray>{"SYST:COMM:ECH ON"});
        QCOMPARE(rig.waits, QList<int>{10});
    }

    void queryHardwareId()
    {
        SerialRig rig(Replying("\"3\"\r\n"));
        QCOMPARE(rig.Dialogue().QueryHardwareId(), QStringLiteral("3"));
        QCOMPARE(rig.instrument->Lines(), QList<QByteArray>{"SERV:BOAR:PC:HWID?"});
        QCOMPARE(rig.waits, QList<int>{10});
    }

    void sendUpdateCommand_data()
    {
        QTest::addColumn<int>("okFrom");
        QTest::addColumn<int>("sends");
        QTest::addColumn<bool>("reboot");
        QTest::newRow("first send") << 1 << 1 << true;
        QTest::newRow("fourth send") << 4 << 4 << true;
        QTest::newRow("fifth send is too late") << 5 << 5 << false;
        QTest::newRow("never") << kNever << 6 << false;
    }

    void sendUpdateCommand()
    {
        QFETCH(int, okFrom);
        QFETCH(int, sends);
        QFETCH(bool, reboot);
        const QByteArray command = "SYST:UPD:SER \"app_32.bin\",\"gui.znc\"";
        SerialRig rig(Answering({{"SYST:UPD", okFrom}}));
        QCOMPARE(rig.Dialogue().SendUpdateCommand(command), sends);

        QList<QByteArray> expected = Repeated(command, sends);
        QList<int> waits(sends, 2000);
        if (reboot) {
            expected.append("REBOOT");
            waits.append(1000);
        }
        QTRY_COMPARE(rig.instrument->Lines(), expected);
        QCOMPARE(rig.waits, waits);
    }

    void sendHostIdentity_data()
    {
        QTest::addColumn<int>("nameOkFrom");
        QTest::addColumn<int>("addressOkFrom");
        QTest::addColumn<int>("nameSends");
        QTest::addColumn<int>("addressSends");
        QTest::addColumn<int>("total");
        QTest::newRow("both at once") << 1 << 1 << 1 << 1 << 2;
        QTest::newRow("name needs three, address gets three") << 3 << kNever << 3 << 3 << 6;
        QTest::newRow("name four, address two") << 4 << 2 << 4 << 2 << 6;
        QTest::newRow("name four, address one") << 4 << 1 << 4 << 1 << 5;
        QTest::newRow("name five: no address") << 5 << 1 << 5 << 0 << 5;
        QTest::newRow("name never: no address") << kNever << 1 << 6 << 0 << 6;
    }

    void sendHostIdentity()
    {
        QFETCH(int, nameOkFrom);
        QFETCH(int, addressOkFrom);
        QFETCH(int, nameSends);
        QFETCH(int, addressSends);
        QFETCH(int, total);
        SerialRig rig(Answering({{"SYST:COMM:ETH:HNAM", nameOkFrom}, {"SYST:COMM:ETH:HIPA", addressOkFrom}}));
        InstrumentDialogue dialogue = rig.Dialogue();
        QString address;
        QString name;
        dialogue.GetLocalHost(address, name); // no TCP connection: the resolved address

        QCOMPARE(dialogue.SendHostIdentity(), total);
        const QByteArray nameCommand = "SYST:COMM:ETH:HNAM \"" + name.toLocal8Bit() + '"';
        const QByteArray addressCommand = "SYST:COMM:ETH:HIPA " + address.replace('.', ',').toLatin1();
        QCOMPARE(rig.instrument->Lines(), Repeated(nameCommand, nameSends) + Repeated(addressCommand, addressSends));
        QCOMPARE(rig.waits, QList<int>(total, 800));
    }

    void localHostWithoutConnection()
    {
        CPort port;
        InstrumentDialogue dialogue(port, [](int) {});
        QString address = QStringLiteral("preset");
        QString name;
        dialogue.GetLocalHost(address, name);
        QCOMPARE(name, QSysInfo::machineHostName());

        // The host name's own IPv4 address, or the preset text when it has none.
        QString expected = QStringLiteral("preset");
        for (const QHostAddress &candidate : QHostInfo::fromName(name).addresses()) {
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                expected = candidate.toString();
                break;
            }
        }
        QCOMPARE(address, expected);
    }

    void hostIdentityOverTcpUsesTheConnectionsAddress()
    {
        LoopbackListener listener;
        ScriptedInstrument instrument(listener, Replying("OK\r\n"));
        CPort port;
        port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port());
        QList<int> waits;
        InstrumentDialogue dialogue(port, [&waits](int ms) { waits.append(ms); });

        QString address;
        QString name;
        dialogue.GetLocalHost(address, name);
        QCOMPARE(address, QStringLiteral("127.0.0.1"));
        QCOMPARE(name, QSysInfo::machineHostName());

        QCOMPARE(dialogue.SendHostIdentity(), 2);
        const QList<QByteArray> expected{"SYST:COMM:ETH:HNAM \"" + name.toLocal8Bit() + '"',
                                         "SYST:COMM:ETH:HIPA 127,0,0,1"};
        QCOMPARE(instrument.Lines(), expected);
        QCOMPARE(waits, (QList<int>{800, 800}));
    }

    void tcpRepliesAccumulateWithinAnOperation()
    {
        // On TCP the replies of one operation pile up in one string: "ERR"
        // then a lower-case "ok" is found after the second send.
        LoopbackListener listener;
        ScriptedInstrument instrument(listener, Answering({{"SYST:COMM:ECH ON", 2, "ok"}}));
        CPort port;
        port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port());
        InstrumentDialogue dialogue(port, [](int) {});
        QCOMPARE(dialogue.SetEcho(QStringLiteral("ON")), 2);
    }

    void linkFailureEndsTheOperation()
    {
        LoopbackListener listener;
        ScriptedInstrument instrument(listener, Replying({})); // never answers
        CPort port;
        CPort::Timeouts t;
        t.receiveMs = 200;
        port.SetTimeouts(t);
        port.ConnectTcp(QStringLiteral("127.0.0.1"), listener.Port());
        InstrumentDialogue dialogue(port, [](int) {});
        try {
            dialogue.SetEcho(QStringLiteral("ON"));
            QFAIL("no exception");
        } catch (const CPortException &e) {
            QCOMPARE(e.m_strText, QStringLiteral("Receive timeout"));
        }
        QTRY_COMPARE(instrument.Lines().size(), 1); // no further retries
    }

    void stopRequestCutsTheWaits()
    {
        SerialRig rig(Replying("OK\r\n"));
        InstrumentDialogue dialogue(rig.port); // the port's own, interruptible waits
        QString text;
        std::thread session([&] {
            try {
                dialogue.SendUpdateCommand("SYST:UPD:SER");
            } catch (const CPortException &e) {
                text = e.m_strText;
            }
        });
        // Once the instrument has the command, the session sits in its 2000 ms wait.
        QTRY_COMPARE(rig.instrument->Lines(), QList<QByteArray>{"SYST:UPD:SER"});
        QElapsedTimer clock;
        clock.start();
        rig.port.Interrupt();
        session.join();
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(text, QStringLiteral("Interrupted"));
        QCOMPARE(rig.instrument->Lines(), QList<QByteArray>{"SYST:UPD:SER"}); // no REBOOT
    }

    void heldOutputFailsTheExchange()
    {
        // Output held on the line (a three-wire cable once held it for ever
        // waiting for CTS): the identity query fails within its bound with
        // the link's exception instead of hanging Start.
        PtyPair pty(kCom);
        CPort port;
        CPort::Timeouts t;
        t.outputMarginMs = 300;
        port.SetTimeouts(t);
        port.OpenSerial(kCom, 57600, 8, 0, 0);
        tcflow(pty.Slave(), TCOOFF);
        InstrumentDialogue dialogue(port, [](int) {});
        QElapsedTimer clock;
        clock.start();
        try {
            dialogue.QueryModel();
            QFAIL("no exception");
        } catch (const CPortException &e) {
            QCOMPARE(e.GetErrorMessage(), QStringLiteral("Send timeout ERROR #%1").arg(ETIMEDOUT));
        }
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestInstrumentDialogue)
#include "tst_instrumentdialogue.moc"
