// tavrin-instrument-sim: plays the Tavrin instrument for TavrinUpdate.
#include "tools/instrument-sim/InstrumentSim.h"
#include "tools/instrument-sim/SamplePackage.h"
#include "tools/instrument-sim/SignalWatcher.h"
#include "tools/instrument-sim/SimOptions.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

// Bad usage, help and sample writing return before a simulator exists; otherwise its signals are
// tied to output lines and the event loop does the rest. Locals are destroyed in reverse order, so
// the streams and options outlive sim, whose callbacks use them.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrin-instrument-sim"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    SimOptions options;
    QString error;
    // Comes before the help test, so --help beside a bad value reports the bad value.
    if (!options.Parse(QCoreApplication::arguments(), &error)) {
        err << "tavrin-instrument-sim: " << error << "\n";
        return InstrumentSim::ExitUsage;
    }
    if (options.Parser().isSet(QStringLiteral("help"))) {
        out << options.Parser().helpText();
        return 0;
    }
    if (!options.MakeSampleDir().isEmpty()) {
        if (!SamplePackage::Write(options.MakeSampleDir(), options.SampleSize(), &error)) {
            err << "tavrin-instrument-sim: " << error << "\n";
            return InstrumentSim::ExitFailed;
        }
        out << "SAMPLE " << options.MakeSampleDir() << "\n";
        return 0;
    }

    // A signal that arrives before the connection to Stop below is not lost: its byte waits in the
    // socket until the event loop runs.
    SignalWatcher watcher;
    InstrumentSim sim(options.Config());
    if (!options.Quiet()) {
        QObject::connect(&sim, &InstrumentSim::transcript, [&err](const QString& text) {
            err << text << "\n";
            err.flush();
        });
    }
    // Connected before Start, so an appearance announced during that call is not missed. The port
    // is asked of the simulator because the configured one may be 0.
    QObject::connect(&sim, &InstrumentSim::appeared, &sim, [&] {
        if (!sim.PortLink().isEmpty())
            out << "LINK " << sim.PortLink() << "\n";
        if (options.Config().tcp)
            out << "TCP " << options.Config().listenHost << ":" << sim.TcpPort() << "\n";
        out.flush();
    });
    if (!sim.Start(&error)) {
        err << "tavrin-instrument-sim: " << error << "\n";
        return InstrumentSim::ExitUsage;
    }
    if (options.Config().pty)
        out << "PTY " << sim.PtyPath() << "\n";
    // The stream holds text back, so a script waiting for the path would not see it without this.
    out.flush();

    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &sim, &InstrumentSim::Stop);
    bool summarised = false;
    // Both updateEnded and finished lead here; the flag keeps the summary to one line.
    const auto summarise = [&] {
        if (!summarised)
            out << sim.SummaryLine() << "\n";
        summarised = true;
        out.flush();
    };
    // With a reboot the summary comes when the update ends, then "BACK <firmware>"
    // when the instrument answers again; SIGTERM ends the process.
    QObject::connect(&sim, &InstrumentSim::updateEnded, &app, summarise);
    QObject::connect(&sim, &InstrumentSim::back, &app, [&](const QString &firmware) {
        out << "BACK " << firmware << "\n";
        out.flush();
    });
    // Prints the summary if updateEnded has not already done so, then ends the event loop with the
    // simulator's code.
    QObject::connect(&sim, &InstrumentSim::finished, &app, [&](int code) {
        summarise();
        QCoreApplication::exit(code);
    });
    return QCoreApplication::exec();
}
