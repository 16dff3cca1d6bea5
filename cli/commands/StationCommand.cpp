#include "cli/commands/StationCommand.h"

#include "cli/CliOptions.h"
#include "cli/commands/DiscoverCommand.h"
#include "cli/ExitCodes.h"
#include "cli/InputChecks.h"
#include "instrument/InstrumentIdentity.h"
#include "cli/runs/InstrumentScan.h"
#include "cli/runs/InstrumentUpdate.h"
#include "cli/Ipv4Subnet.h"
#include "link/SerialPortList.h"
#include "cli/runs/RunHost.h"
#include "cli/output/StationOutput.h"
#include "cli/runs/StationRoster.h"
#include "release/UpdatePackage.h"

#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace {

using namespace std::chrono_literals;

const QString kNotConfirmed = QStringLiteral("the serial update was not confirmed");
const QString kInterrupted = QStringLiteral("interrupted");
// The port list is read this often; a LAN scan starts this long after the last one ended.
constexpr auto kPortPoll = 1s;
constexpr auto kScanPause = 1s;

// The serial numbers this station has updated. Written on the station's
// thread, read by the engines' threads as they decide to leave one alone.
class UpdatedSerials
{
public:
    void Add(const QString &serial)
    {
        const QString key = serial.trimmed();
        if (key.isEmpty())
            return;
        std::lock_guard lock(m_lock);
        m_serials.insert(key);
    }
    bool Contains(const QString &serial) const
    {
        const QString key = serial.trimmed();
        std::lock_guard lock(m_lock);
        return !key.isEmpty() && m_serials.contains(key);
    }

private:
    mutable std::mutex m_lock;
    QSet<QString> m_serials;
};

// The station: looks at what is present (the port list, or a scan of the
// subnets), starts an InstrumentUpdate for each new key as room allows, and
// ends on a signal as the fleet does on an interrupt.
class StationRun
{
public:
    StationRun(const CliOptions &options, const QString &releaseFolder, const CliTerminal &terminal, QIODevice &out,
               QIODevice &err)
        : m_options(options)
        , m_release(releaseFolder)
        , m_serial(options.command == CliCommand::Serial)
        , m_host(options, releaseFolder)
        , m_output(ChooseSinkMode(options.json, terminal.stdoutIsTerminal), out, err, terminal.width,
                   m_serial ? QStringLiteral("serial") : QStringLiteral("lan"))
        , m_maxParallel(options.maxParallel > 0 ? options.maxParallel : CliOptions::kDefaultStationParallel)
    {
        UpdatePackage package(releaseFolder);
        package.ReadVersionFile();
        m_releaseModel = package.Model();
    }

    int Run()
    {
        if (Begin())
            m_host.Exec();
        m_watching = false;
        m_poll.stop();
        m_scanPause.stop();
        m_scan.reset();
        m_lastScan.reset();
        // As the fleet on an interrupt: the engines stop (their links close),
        // each running one reports interrupted unless it had ended by itself.
        for (auto &[row, update] : m_updates) {
            update->Stop();
            const InputProblem end = m_results.value(row, {ExitInterrupted, kInterrupted});
            update->Finish(end.exitCode, end.text);
        }
        m_updates.clear();
        m_host.Close();
        const int queued = m_roster.Queued();
        for (const int row : std::as_const(m_rowOfKey))
            m_output.Fleet().NotStarted(row, QStringLiteral("the station ended before its turn"));
        m_output.Summary(m_output.Count(0, queued), true);
        return m_output.Fleet().Finish(m_runEnd);
    }

private:
    // False when the station cannot run.
    bool Begin()
    {
        if (!m_serial) {
            // Room for the instruments updated at once, with spare FTP sessions
            // for those that reboot (LanHost::SessionLimit).
            InputProblem failure{};
            if (!m_host.StartServer(
                    m_maxParallel, [this](const QString &text) { m_output.Fleet().Message(text, true); }, failure)) {
                m_runEnd = failure;
                return false;
            }
            QString error;
            QList<Ipv4Subnet> subnets;
            for (const QString &text : m_options.subnets) {
                if (const std::optional<Ipv4Subnet> subnet = Ipv4Subnet::Parse(text, error))
                    subnets << *subnet;
            }
            m_addresses = Ipv4Subnet::HostsOf(subnets);
        }
        // One question for every port to come.
        const bool asked = m_host.AskSerialQuestion([this](bool yes) {
            if (yes) {
                Watch();
            } else {
                m_runEnd = {ExitUsage, kNotConfirmed};
                m_host.Quit();
            }
        });
        if (asked)
            return true;
        // Started from the loop, so that a signal that comes first ends it all the same.
        QTimer::singleShot(0, &m_host.Loop(), [this] { Watch(); });
        return true;
    }

    void Watch()
    {
        m_watching = true;
        m_output.Summary(Counts());
        if (m_serial) {
            QObject::connect(&m_poll, &QTimer::timeout, &m_host.Loop(), [this] { LookAtPorts(); });
            m_poll.start(kPortPoll);
            LookAtPorts(); // ports present now count as appearing now
        } else {
            m_scanPause.setSingleShot(true);
            QObject::connect(&m_scanPause, &QTimer::timeout, &m_host.Loop(), [this] { Scan(); });
            Scan();
        }
    }

    // A port is known by its by-id name where it has one: it outlives a
    // device name that the system hands out again.
    static QString KeyOf(const SerialPortEntry &port) { return port.byId.isEmpty() ? port.device : port.byId; }

    void LookAtPorts()
    {
        const int look = m_roster.BeginLook();
        QStringList present;
        for (const SerialPortEntry &port : SerialPortList::Current())
            present << KeyOf(port);
        Appeared(m_roster.Observe(look, present));
    }

    void Scan()
    {
        m_lastScan.reset();
        if (!m_watching)
            return;
        // An instrument in the middle of its update is asked nothing.
        QSet<quint32> running;
        for (const QString &key : m_roster.RunningKeys())
            running.insert(QHostAddress(key).toIPv4Address());
        QList<quint32> addresses;
        for (quint32 address : std::as_const(m_addresses))
            if (!running.contains(address))
                addresses << address;
        const int look = m_roster.BeginLook();
        m_scan = std::make_unique<InstrumentScan>(addresses, quint16(m_options.tcpPort),
                                                  CliOptions::kDefaultDiscoverTimeoutMs);
        QObject::connect(m_scan.get(), &InstrumentScan::Finished, &m_host.Loop(), [this, look] { Scanned(look); });
        m_scan->Start();
    }

    void Scanned(int look)
    {
        if (!m_scan)
            return;
        QStringList present;
        for (const InstrumentScan::Answer &answer : m_scan->Answers()) {
            // Only an instrument that takes the release is one to update.
            if (IsCompatibleModel(InstrumentIdentity::Parse(answer.line).model, m_releaseModel))
                present << Ipv4Subnet::AddressText(answer.address);
        }
        m_lastScan = std::move(m_scan); // it is in the middle of its signal: let go at the next scan
        Appeared(m_roster.Observe(look, present));
        if (m_watching)
            m_scanPause.start(kScanPause);
    }

    void Appeared(const QStringList &keys)
    {
        for (const QString &key : keys)
            m_rowOfKey.insert(key, m_output.Appeared(key));
        StartMore();
        m_output.Summary(Counts());
    }

    void StartMore()
    {
        if (!m_watching)
            return;
        for (const QString &key : m_roster.Take(m_maxParallel - int(m_updates.size()))) {
            const int row = m_rowOfKey.take(key);
            auto update = std::make_unique<InstrumentUpdate>(
                m_options, m_release, key, m_output.Fleet().Sink(row),
                [this, row](int code, const QString &error) { Ended(row, code, error); });
            // An instrument updated here before, seen again on another port or address.
            update->SetLeaveAlone([serials = m_serials](const InstrumentIdentity &identity) {
                return serials->Contains(InstrumentIdentity::Printable(identity.serial));
            });
            m_output.Fleet().Started(row);
            if (m_serial)
                update->Confirmed(true);
            InstrumentUpdate &started = *update;
            m_updates.emplace(row, std::move(update));
            m_keyOfRow.insert(row, key);
            m_host.KeepAwake(true);
            started.Start(m_host.Server(), true);
        }
    }

    void Ended(int row, int code, const QString &error)
    {
        if (!m_updates.count(row) || m_results.contains(row))
            return;
        m_results.insert(row, {code, error});
        // Not from inside the engine's call: the update is stopped, finished and let go on the loop.
        QTimer::singleShot(0, &m_host.Loop(), [this, row, code, error] {
            auto it = m_updates.find(row);
            if (it == m_updates.end() || !m_watching)
                return;
            std::unique_ptr<InstrumentUpdate> update = std::move(it->second);
            m_updates.erase(it);
            m_results.remove(row);
            update->Stop();
            // A port where nothing answered (a built-in UART with no cable,
            // an adapter with its instrument switched off) held no instrument.
            if (m_serial && code == ExitUnreachable && m_output.Fleet().Row(row).model.isEmpty())
                m_output.Fleet().Sink(row).SetOutcome(kNoInstrument);
            update->Finish(code, error);
            update.reset();
            const FleetRow &ended = m_output.Fleet().Row(row);
            if (code == ExitUpdated && ended.outcome != QLatin1String("current"))
                m_serials->Add(ended.serial);
            m_roster.Ended(m_keyOfRow.take(row));
            m_output.Fleet().Retire(row);
            if (m_updates.empty())
                m_host.KeepAwake(false);
            StartMore();
            m_output.Summary(Counts());
        });
    }

    StationCounts Counts() const { return m_output.Count(int(m_updates.size()), m_roster.Queued()); }

    const CliOptions &m_options;
    const QString m_release;
    const bool m_serial;
    QString m_releaseModel;
    RunHost m_host;
    StationOutput m_output;
    const int m_maxParallel;
    StationRoster m_roster;
    QHash<QString, int> m_rowOfKey;  // queued keys: their rows
    QHash<int, QString> m_keyOfRow;  // running rows: their keys
    std::map<int, std::unique_ptr<InstrumentUpdate>> m_updates; // running, by row; go before the host
    QHash<int, InputProblem> m_results; // of the running ones that have ended, not yet let go
    std::shared_ptr<UpdatedSerials> m_serials = std::make_shared<UpdatedSerials>();
    QList<quint32> m_addresses; // lan: the subnets' hosts
    QTimer m_poll;              // serial: the port list
    QTimer m_scanPause;         // lan: between two scans
    std::unique_ptr<InstrumentScan> m_scan;
    std::unique_ptr<InstrumentScan> m_lastScan;
    bool m_watching = false;
    std::optional<InputProblem> m_runEnd; // the station ended before or without its instruments
};

} // namespace

int RunStation(const CliOptions &options, const QString &releaseFolder, const CliTerminal &terminal, QIODevice &out,
               QIODevice &err)
{
    return StationRun(options, releaseFolder, terminal, out, err).Run();
}
