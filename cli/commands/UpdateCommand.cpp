#include "cli/commands/UpdateCommand.h"

#include "cli/ExitCodes.h"
#include "cli/output/EventSink.h"
#include "cli/runs/InstrumentUpdate.h"
#include "cli/runs/RunHost.h"

namespace {

const QString kInterrupted = QStringLiteral("interrupted");
const QString kNotConfirmed = QStringLiteral("the serial update was not confirmed");

// One instrument's run from Start to its end, one exit status. The engine
// goes before the host (its link closes before the server stops).
class UpdateRun
{
public:
    UpdateRun(const CliOptions &options, const QString &releaseFolder, EventSink &sink)
        : m_options(options)
        , m_sink(sink)
        , m_host(options, releaseFolder)
        , m_update(options, releaseFolder, options.Instruments().first(), sink,
                   [this](int code, const QString &error) { End(code, error); })
    {
    }

    int Run()
    {
        m_host.KeepAwake(!m_options.dryRun);
        if (m_options.command == CliCommand::Serial)
            StartSerial();
        else
            StartLan();
        if (m_exitCode < 0)
            m_host.Exec([this] { End(ExitInterrupted, kInterrupted); });

        // As Cancel does: the engine stops (the link closes), the server stops.
        m_update.Stop();
        m_host.Close();
        m_update.Finish(m_exitCode, m_error);
        return m_exitCode;
    }

private:
    void StartSerial()
    {
        const bool asked = m_host.AskSerialQuestion([this](bool yes) {
            m_update.Confirmed(yes);
            if (yes)
                m_update.Start(nullptr, false);
            else
                End(ExitUsage, kNotConfirmed);
        });
        if (asked)
            return;
        if (!m_options.dryRun)
            m_update.Confirmed(true);
        m_update.Start(nullptr, false);
    }

    void StartLan()
    {
        InputProblem failure{};
        if (!m_host.StartServer(1, [this](const QString &text) { m_sink.Emit(CliEvent::Message(text, true)); },
                                failure)) {
            End(failure.exitCode, failure.text);
            return;
        }
        m_update.Start(m_host.Server(), false);
    }

    void End(int code, const QString &error)
    {
        if (m_exitCode >= 0)
            return;
        m_exitCode = code;
        m_error = error;
        m_host.Quit();
    }

    const CliOptions &m_options;
    EventSink &m_sink;
    RunHost m_host;
    InstrumentUpdate m_update;
    int m_exitCode = -1;
    QString m_error;
};

} // namespace

int RunUpdate(const CliOptions &options, const QString &releaseFolder, const CliTerminal &terminal,
              EventSink &sink)
{
    Q_UNUSED(terminal); // the question reads stdin only when it is a terminal, checked before
    return UpdateRun(options, releaseFolder, sink).Run();
}
