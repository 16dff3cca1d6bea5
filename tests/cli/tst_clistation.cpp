// The station (`serial --watch`, `lan --watch`) through the real
// tavrin-update and instrument simulators that appear while it runs: serial
// ones as USB ports in a ports folder (TAVRIN_PORTS_DIR), LAN ones as
// command ports that open late on their own loopback addresses. The tests
// read the station's JSON Lines as they come and act on what it says.
#include <QtTest>

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <memory>

#include "tests/cli/CliRun.h"
#include "tests/e2e/SimProcess.h"

namespace {

// A station under test: its stdout read as JSON events while it runs.
class Station
{
public:
    ~Station()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    bool Start(const QStringList &arguments, const QString &stateFolder, const QString &portsFolder = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), stateFolder);
        if (!portsFolder.isEmpty())
            environment.insert(QStringLiteral("TAVRIN_PORTS_DIR"), portsFolder);
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(TAVRIN_CLI_BINARY), arguments);
        return m_process.waitForStarted(10000);
    }

    // Reads what has come until done() holds; false when it has not within
    // the time or the station has ended without it.
    bool WaitFor(const std::function<bool()> &done, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            Read();
            if (done())
                return true;
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1000)));
        }
    }

    // Sends the signal and waits for the end: the exit code, -1 for a crash or no end.
    int Signal(int signalNumber)
    {
        ::kill(pid_t(m_process.processId()), signalNumber);
        const bool ended = m_process.waitForFinished(60000);
        Read();
        return ended && m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    QList<QJsonObject> Of(const QString &type, const QString &instrument = QString()) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &event : m_events)
            if (event.value("event").toString() == type
                && (instrument.isEmpty() || event.value("instrument").toString() == instrument))
                found << event;
        return found;
    }
    const QList<QJsonObject> &Events() const { return m_events; }
    QByteArray Text() const { return m_text; }
    QByteArray Errors() { return m_process.readAllStandardError(); }

private:
    void Read()
    {
        const QByteArray bytes = m_process.readAllStandardOutput();
        m_text += bytes;
        m_pending += bytes;
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (document.isObject())
                m_events << document.object();
            else
                m_events << QJsonObject{{"event", "not json"}, {"text", QString::fromUtf8(line)}};
        }
    }

    QProcess m_process;
    QByteArray m_text;
    QByteArray m_pending;
    QList<QJsonObject> m_events;
};

QString Outcome(const QJsonObject &result)
{
    return result.value("outcome").toString();
}

QJsonObject Counts(int updated, int current, int failed, int running, int queued, int silent = 0)
{
    return {{"updated", updated}, {"current", current}, {"failed", failed},
            {"running", running}, {"queued", queued}, {"silent", silent}};
}

// The counts of a summary event.
QJsonObject CountsOf(const QJsonObject &summary)
{
    QJsonObject counts;
    for (const char *key : {"updated", "current", "failed", "running", "queued", "silent"})
        counts.insert(key, summary.value(key));
    return counts;
}

} // namespace

class TestCliStation : public QObject
{
    Q_OBJECT

    static constexpr int kWait = 240000; // generous: two cores, sanitizers, several simulators

    QTemporaryDir m_package;
    QTemporaryDir m_state;

    // The by-id name the simulator gives its port in the ports folder.
    static QString PortOf(const QTemporaryDir &ports, const QString &serial)
    {
        return ports.filePath(QStringLiteral("usb-Tavrin_Instrument_Simulator_%1-if00").arg(serial));
    }

    // A serial simulator that plugs itself into the ports folder after the delay.
    static bool Plug(SimProcess &sim, const QTemporaryDir &ports, const QString &serial, const QString &release,
                     int afterSeconds, const QStringList &more = {})
    {
        return sim.Start(QStringList{"--package", release, "--ports-dir", ports.path(), "--appear-after",
                                     QString::number(afterSeconds), "--serial-number", serial, "--key-delay", "600",
                                     "--quiet"}
                         + more);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_package.isValid() && m_state.isValid());
        QVERIFY(SimProcess::MakeSample(m_package.path(), 20000));
    }

    // Three instruments plugged in one after another are each updated once.
    // Then the first comes back on its port running the new version, and the
    // second comes back still naming the old one: both are left alone (the
    // first by its firmware, the second by the serial number this station
    // updated), without a second transfer. SIGINT ends the station with the
    // summary and 0.
    void serialThreeAppearEachUpdatedOnce()
    {
        QTemporaryDir ports;
        Station station;
        QVERIFY(station.Start({"serial", "--watch", "--yes", "--json", "--release", m_package.path()}, m_state.path(),
                              ports.path()));
        QVERIFY2(station.WaitFor([&] { return !station.Of("summary").isEmpty(); }, 60000), station.Text().constData());
        QCOMPARE(CountsOf(station.Of("summary").first()), Counts(0, 0, 0, 0, 0));

        const QStringList serials{"P-1", "P-2", "P-3"};
        std::vector<std::unique_ptr<SimProcess>> sims;
        for (int i = 0; i < serials.size(); ++i) {
            sims.push_back(std::make_unique<SimProcess>());
            QVERIFY(Plug(*sims.back(), ports, serials[i], m_package.path(), 2 * i));
        }
        // A port where nothing answers holds no instrument: neither updated nor failed.
        SimProcess silent;
        QVERIFY(Plug(silent, ports, "P-0", m_package.path(), 0, {"--fault", "silent"}));
        QVERIFY2(station.WaitFor([&] { return station.Of("instrument_result").size() == 4; }, kWait),
                 station.Text().constData());
        const QList<QJsonObject> silentEnds = station.Of("instrument_result", PortOf(ports, "P-0"));
        QCOMPARE(silentEnds.size(), 1);
        QCOMPARE(Outcome(silentEnds.first()), QStringLiteral("no_instrument"));
        QCOMPARE(silentEnds.first().value("exit_code").toInt(), 3);
        for (int i = 0; i < serials.size(); ++i) {
            const QString port = PortOf(ports, serials[i]);
            QCOMPARE(station.Of("appeared", port).size(), 1);
            QCOMPARE(station.Of("appeared", port).first().value("road").toString(), QStringLiteral("serial"));
            const QList<QJsonObject> ends = station.Of("instrument_result", port);
            QCOMPARE(ends.size(), 1);
            QCOMPARE(Outcome(ends.first()), QStringLiteral("ok"));
            QCOMPARE(station.Of("identity", port).first().value("serial").toString(), serials[i]);
            QVERIFY(sims[size_t(i)]->WaitForResult());
            QVERIFY2(sims[size_t(i)]->Output().contains("RESULT ok files=5/5"), qPrintable(sims[size_t(i)]->Output()));
        }
        // They appeared one after another (the last some seconds after the first), not at one look.
        QCOMPARE(station.Of("appeared").size(), 4);
        const auto when = [](const QJsonObject &event) {
            return QDateTime::fromString(event.value("time").toString(), Qt::ISODateWithMs);
        };
        const QJsonObject first = station.Of("appeared", PortOf(ports, serials.first())).first();
        const QJsonObject last = station.Of("appeared", PortOf(ports, serials.last())).first();
        QVERIFY2(when(first).msecsTo(when(last)) >= 1000, station.Text().constData());

        // Back again: the ports were seen gone when the simulators ended.
        SimProcess backNew, backOld;
        QVERIFY(Plug(backNew, ports, "P-1", m_package.path(), 0, {"--firmware", "1.50"}));
        QVERIFY(Plug(backOld, ports, "P-2", m_package.path(), 0));
        QVERIFY2(station.WaitFor([&] { return station.Of("instrument_result").size() == 6; }, kWait),
                 station.Text().constData());
        for (const QString &serial : {QStringLiteral("P-1"), QStringLiteral("P-2")}) {
            const QList<QJsonObject> ends = station.Of("instrument_result", PortOf(ports, serial));
            QCOMPARE(ends.size(), 2);
            QCOMPARE(Outcome(ends.last()), QStringLiteral("current"));
            QCOMPARE(ends.last().value("exit_code").toInt(), 0);
        }
        const auto said = [&station, &ports](const QString &serial, const QString &text) {
            for (const QJsonObject &event : station.Of("status", PortOf(ports, serial)))
                if (event.value("text").toString() == text)
                    return true;
            return false;
        };
        QVERIFY(said("P-1", "The instrument already runs 1.50: not updated"));
        QVERIFY(said("P-2", "The instrument P-2 was updated earlier in this run: not updated again"));
        // Nothing was sent after the questions: no update command, no file.
        QCOMPARE(station.Of("file_done", PortOf(ports, "P-1")).size(), 5);
        QCOMPARE(station.Of("file_done", PortOf(ports, "P-2")).size(), 5);
        backNew.Terminate();
        backOld.Terminate();
        QVERIFY(backNew.WaitForResult() && backOld.WaitForResult());
        QVERIFY2(!backNew.Output().contains("RESULT ok") && !backOld.Output().contains("RESULT ok"),
                 qPrintable(backNew.Output() + backOld.Output()));

        QCOMPARE(station.Signal(SIGINT), 0);
        const QList<QJsonObject> events = station.Events();
        QCOMPARE(events.last().value("event").toString(), QStringLiteral("result"));
        QCOMPARE(events.last().value("exit_code").toInt(), 0);
        QCOMPARE(events.last().value("instruments").toArray().size(), 6);
        QCOMPARE(events.at(events.size() - 2).value("event").toString(), QStringLiteral("summary"));
        QCOMPARE(CountsOf(events.at(events.size() - 2)), Counts(3, 2, 0, 0, 0, 1));
    }

    // The LAN road: three instruments whose command ports open one after
    // another on 127.0.0.2-4 are updated from one file server, two at a time
    // (the third waits its turn); each then reboots (its port refuses for a
    // while: not a new appearance while its update runs) and comes back
    // running the new version: contacted once more and left alone.
    void lanThreeAppearThenComeBackCurrent()
    {
        QTcpSocket probe;
        if (!probe.bind(QHostAddress(QStringLiteral("127.0.0.4")), 0))
            QSKIP("the loopback addresses 127.0.0.2 and on are not usable on this machine");
        const int tcpPort = CliTest::FreePort(QHostAddress("127.0.0.2"));
        const int ftpPort = CliTest::FreePort();
        Station station;
        QVERIFY(station.Start({"lan", "--watch", "--subnet", "127.0.0.0/29", "--port", QString::number(tcpPort),
                               "--ftp-port", QString::number(ftpPort), "--max-parallel", "2", "--json",
                               "--release", m_package.path()},
                              m_state.path()));
        QVERIFY2(station.WaitFor([&] { return !station.Of("summary").isEmpty(); }, 60000), station.Text().constData());

        const QStringList addresses{"127.0.0.2", "127.0.0.3", "127.0.0.4"};
        std::vector<std::unique_ptr<SimProcess>> sims;
        for (int i = 0; i < addresses.size(); ++i) {
            sims.push_back(std::make_unique<SimProcess>());
            QVERIFY(sims.back()->StartTcp({"--package", m_package.path(), "--ftp-host", "127.0.0.1", "--ftp-port",
                                           QString::number(ftpPort), "--ftp-source", addresses[i], "--key-delay",
                                           "1000", "--appear-after", QString::number(2 * i), "--reboot-seconds", "6",
                                           "--serial-number", QStringLiteral("L-%1").arg(i), "--quiet"},
                                          QStringLiteral("%1:%2").arg(addresses[i]).arg(tcpPort)));
        }
        QVERIFY2(station.WaitFor([&] { return station.Of("instrument_result").size() == 6; }, kWait),
                 station.Text().constData());
        for (int i = 0; i < addresses.size(); ++i) {
            const QList<QJsonObject> ends = station.Of("instrument_result", addresses[i]);
            QCOMPARE(ends.size(), 2);
            QCOMPARE(Outcome(ends[0]), QStringLiteral("ok"));
            QCOMPARE(Outcome(ends[1]), QStringLiteral("current"));
            QCOMPARE(station.Of("appeared", addresses[i]).size(), 2);
            QCOMPARE(station.Of("identity", addresses[i]).last().value("firmware").toString(), QStringLiteral("1.50"));
        }
        // Each simulator compared every file with the package, in one transfer.
        // Never more than two at once, and the third waited while two ran.
        bool waited = false;
        for (const QJsonObject &summary : station.Of("summary")) {
            QVERIFY2(summary.value("running").toInt() <= 2, station.Text().constData());
            waited = waited || (summary.value("queued").toInt() == 1 && summary.value("running").toInt() == 2);
        }
        QVERIFY2(waited, station.Text().constData());
        for (auto &sim : sims) {
            sim->Terminate();
            QVERIFY(sim->WaitForResult());
            QVERIFY2(sim->Output().count("RESULT ok files=5/5") == 1, qPrintable(sim->Output()));
        }
        QCOMPARE(station.Signal(SIGTERM), 0);
        const QList<QJsonObject> events = station.Events();
        QCOMPARE(events.last().value("exit_code").toInt(), 0);
        QCOMPARE(CountsOf(events.at(events.size() - 2)), Counts(3, 3, 0, 0, 0));
    }

    // A port pulled in the middle of its update fails that instrument with
    // the line's error while another is updated all the same; SIGINT then
    // stops the one still waiting for its key press (interrupted): exit 1.
    void serialPortPulledAndInterrupt()
    {
        QTemporaryDir ports;
        Station station;
        QVERIFY(station.Start({"serial", "--watch", "--yes", "--json", "--release", m_package.path()}, m_state.path(),
                              ports.path()));
        SimProcess waiting, pulled, good;
        QVERIFY(Plug(waiting, ports, "F-1", m_package.path(), 0, {"--key-delay", "300000"}));
        QVERIFY(Plug(pulled, ports, "F-2", m_package.path(), 0, {"--line-rate", "115200"}));
        QVERIFY(Plug(good, ports, "F-3", m_package.path(), 0));
        const QString pulledPort = PortOf(ports, "F-2");
        QVERIFY2(station.WaitFor([&] { return !station.Of("file_done", pulledPort).isEmpty(); }, kWait),
                 station.Text().constData());
        pulled.Terminate();
        QVERIFY2(station.WaitFor([&] { return station.Of("instrument_result").size() == 2; }, kWait),
                 station.Text().constData());
        const QJsonObject failed = station.Of("instrument_result", pulledPort).value(0);
        QCOMPARE(failed.value("exit_code").toInt(), 1);
        // The line's own error, as a single update on a pulled adapter reports it.
        QVERIFY2(failed.value("error").toString().contains("ERROR #"), station.Text().constData());
        QVERIFY(!failed.value("system_error").toString().isEmpty());
        QCOMPARE(Outcome(station.Of("instrument_result", PortOf(ports, "F-3")).value(0)), QStringLiteral("ok"));
        QVERIFY(good.WaitForResult());
        QVERIFY2(good.Output().contains("RESULT ok files=5/5"), qPrintable(good.Output()));
        QVERIFY2(station.WaitFor([&] { return !station.Of("status", PortOf(ports, "F-1")).isEmpty(); }, kWait),
                 station.Text().constData());

        QCOMPARE(station.Signal(SIGINT), 1);
        const QJsonObject stopped = station.Of("instrument_result", PortOf(ports, "F-1")).value(0);
        QCOMPARE(Outcome(stopped), QStringLiteral("interrupted"));
        QVERIFY(CliTest::Slurp(stopped.value("transcript").toString()).contains("RESULT  stopped"));
        const QList<QJsonObject> events = station.Events();
        QCOMPARE(CountsOf(events.at(events.size() - 2)), Counts(1, 0, 2, 0, 0));
        QCOMPARE(events.last().value("exit_code").toInt(), 1);
        QVERIFY2(events.last().value("error").toString().contains("2 of 3 instruments not updated"),
                 qPrintable(events.last().value("error").toString()));
    }

    // A station that saw nothing ends with 0 on SIGTERM; into a pipe it says so in plain lines.
    void emptyStationEndsWithZero()
    {
        QTemporaryDir ports;
        Station station;
        QVERIFY(station.Start({"serial", "--watch", "--yes", "--release", m_package.path()}, m_state.path(),
                              ports.path()));
        QVERIFY2(station.WaitFor([&] { return station.Text().contains("Station: 0 updated"); }, 60000),
                 station.Text().constData());
        QCOMPARE(station.Signal(SIGTERM), 0);
        QVERIFY2(station.Text().endsWith("Station: 0 updated, 0 current, 0 failed, 0 silent, 0 running, 0 queued\n"
                                         "No instrument appeared\n"),
                 station.Text().constData());
    }

    // Options that make no sense for a station, and subnets that do not parse: exit 2 with the reason.
    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("serial with a port") << QStringList{"serial", "--watch", "--port", "/dev/ttyUSB0", "--yes"}
                                            << "--port does not go with --watch";
        QTest::newRow("lan with a host") << QStringList{"lan", "--watch", "--subnet", "10.0.0.0/24", "--host", "10.0.0.2"}
                                         << "--host does not go with --watch";
        QTest::newRow("lan with a hosts file") << QStringList{"lan", "--watch", "--subnet", "10.0.0.0/24", "--hosts", "h"}
                                               << "--hosts does not go with --watch";
        QTest::newRow("lan without a subnet") << QStringList{"lan", "--watch"} << "lan --watch needs --subnet";
        QTest::newRow("dry run") << QStringList{"serial", "--watch", "--dry-run"} << "--dry-run does not go with --watch";
        QTest::newRow("one log") << QStringList{"serial", "--watch", "--yes", "--log", "t.txt"} << "--log names one";
        QTest::newRow("subnet too wide") << QStringList{"lan", "--watch", "--subnet", "10.0.0.0/15"} << "larger than /16";
        QTest::newRow("subnet not one") << QStringList{"lan", "--watch", "--subnet", "10.0.0.300/24"} << "not a subnet";
        QTest::newRow("subnet without watch") << QStringList{"lan", "--host", "10.0.0.2", "--subnet", "10.0.0.0/24"}
                                              << "--subnet goes with --watch";
        QTest::newRow("watch on discover") << QStringList{"discover", "--watch"} << "--watch does not apply to discover";
        QTest::newRow("no terminal, no --yes") << QStringList{"serial", "--watch"} << "--yes";
        QTest::newRow("json: the reason in the result")
            << QStringList{"lan", "--watch", "--json"} << "\"exit_code\":2";
    }
    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        QProcess cli;
        CliTest::StartCli(cli, arguments + QStringList{"--release", m_package.path()}, m_state.path());
        QByteArray out, err;
        QCOMPARE(CliTest::RunToEnd(cli, 60000, out, err), 2);
        QVERIFY2((out + err).contains(reason.toUtf8()), (out + err).constData());
    }
};

QTEST_GUILESS_MAIN(TestCliStation)
#include "tst_clistation.moc"
