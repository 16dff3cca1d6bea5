#include "UpdateCommand.h"

#include "EventSink.h"
#include "ExitCodes.h"

int RunUpdate(const CliOptions &options, const QString &releaseFolder, const CliTerminal &terminal,
              EventSink &sink)
{
    Q_UNUSED(options);
    Q_UNUSED(releaseFolder);
    Q_UNUSED(terminal);
    // The update engine is not part of this build: say so rather than pretend.
    const QString text = QStringLiteral("updates from the command line are not available in this build yet; "
                                        "use TavrinUpdate");
    sink.Finish(ExitUsage, text);
    return ExitUsage;
}
