#include "cli/commands/FleetCommand.h"

#include "cli/CliOptions.h"
#include "cli/ExitCodes.h"
#include "cli/output/FleetOutput.h"
#include "cli/InputChecks.h"
#include "cli/runs/InstrumentUpdate.h"
#include "cli/runs/RunHost.h"

#include <QHash>
#include <QSet>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

const QString kNotConfirmed = QStringLiteral("the serial update was not confirmed");

// Several instruments' updates, each its own InstrumentUpdate; a queue keeps
// at most maxParallel running. One instrument's end never stops another.
class FleetRun
{
public:
    FleetRun(const CliOptions &options, const QString &releaseFolder, const CliTerminal &terminal, QIODevice &out,
             QIODevice &err)
        : m_options(options)
        , m_instruments(options.Instruments())
        , m_host(options, releaseFolder)
        , m_output(ChooseSinkMode(options.json, terminal.stdoutIsTerminal), out, err, terminal.width, m_instruments)
        , m_maxParallel(options.maxParallel > 0 ? options.maxParallel : int(m_instruments.size()))
    {
        for (int i = 0; i < m_instruments.size(); ++i)
            m_updates.push_back(std::make_unique<InstrumentUpdate>(
                options, releaseFolder, m_instruments.at(i), m_output.Sink(i),
                [this, i](int code, const QString &error) { Ended(i, code, error); }));
    }

    int Run()
    {
        m_host.KeepAwake(!m_options.dryRun);
        if (Begin())
            m_host.Exec([this] { Interrupt(); });
        // As Cancel does, for every instrument: the engines stop (their links
        // close), then the one server stops.
        for (size_t i = 0; i < m_updates.size(); ++i) {
            m_updates[i]->Stop();
            if (m_running.contains(int(i))) {
                // One that has ended by itself keeps its own result.
                const InputProblem end = m_results.value(int(i), {ExitInterrupted, QStringLiteral("interrupted")});
                m_updates[i]->Finish(end.exitCode, end.text);
            }
        }
        m_host.Close();
        if (m_interrupted)
            m_runEnd = {ExitInterrupted, QStringLiteral("interrupted")};
        // Those never contacted have no exit code of their own; the run's end says why.
        for (int i = 0; i < m_instruments.size(); ++i)
            m_output.NotStarted(i, m_runEnd ? m_runEnd->text : QStringLiteral("not started"));
        return m_output.Finish(m_runEnd);
    }

private:
    // False when nothing is left to wait for.
    bool Begin()
    {
        InputProblem failure{};
        if (!m_host.StartServer(int(m_instruments.size()), [this](const QString &text) { m_output.Message(text, true); },
                                failure)) {
            m_runEnd = failure;
            return false;
        }
        // One question for all the lines.
        const bool asked = m_host.AskSerialQuestion([this](bool yes) {
            m_confirmed = yes;
            if (yes) {
                StartMore();
            } else {
                m_runEnd = {ExitUsage, kNotConfirmed};
                m_host.Quit();
            }
        });
        if (asked)
            return true;
        m_confirmed = !m_options.dryRun;
        StartMore();
        return m_running.size() > 0;
    }

    void StartMore()
    {
        while (m_next < int(m_updates.size()) && m_running.size() < m_maxParallel) {
            const int index = m_next++;
            InstrumentUpdate &update = *m_updates[size_t(index)];
            m_output.Started(index);
            m_running.insert(index);
            if (m_confirmed && m_options.command == CliCommand::Serial)
                update.Confirmed(true);
            update.Start(m_host.Server(), true);
        }
    }

    void Ended(int index, int code, const QString &error)
    {
        if (!m_running.contains(index) || m_results.contains(index))
            return;
        m_results.insert(index, {code, error});
        // Not from inside the engine's call: the update is stopped and finished on the loop.
        QTimer::singleShot(0, &m_host.Loop(), [this, index, code, error] {
            if (!m_running.remove(index))
                return;
            InstrumentUpdate &update = *m_updates[size_t(index)];
            update.Stop();
            update.Finish(code, error);
            if (m_interrupted)
                return;
            StartMore();
            if (m_running.isEmpty())
                m_host.Quit();
        });
    }

    void Interrupt()
    {
        m_interrupted = true;
        m_host.Quit();
    }

    const CliOptions &m_options;
    const QStringList m_instruments;
    RunHost m_host;
    FleetOutput m_output;
    std::vector<std::unique_ptr<InstrumentUpdate>> m_updates; // go before the host
    QSet<int> m_running;
    QHash<int, InputProblem> m_results; // of the running ones that have ended
    const int m_maxParallel;
    int m_next = 0;
    bool m_confirmed = false;
    bool m_interrupted = false;
    std::optional<InputProblem> m_runEnd; // the whole run ended before or without the instruments
};

} // namespace

int RunFleet(const CliOptions &options, const QString &releaseFolder, const CliTerminal &terminal, QIODevice &out,
             QIODevice &err)
{
    return FleetRun(options, releaseFolder, terminal, out, err).Run();
}
