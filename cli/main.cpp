// tavrin-update: the command-line face of the update (no window).
#include "cli/CommandLine.h"
#include "cli/output/OutputStream.h"

#include <QCoreApplication>

#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrin-update"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVRIN_VERSION));

    // A reader that goes away (`| grep -m1 ...`) must not end an update in
    // progress: its writes fail with EPIPE instead, and the streams stop writing.
    ::signal(SIGPIPE, SIG_IGN);
    OutputStream out(STDOUT_FILENO);
    OutputStream err(STDERR_FILENO);

    CliTerminal terminal;
    terminal.stdinIsTerminal = ::isatty(STDIN_FILENO) == 1;
    terminal.stdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    struct winsize size = {};
    if (terminal.stdoutIsTerminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        terminal.width = size.ws_col;
    return RunCommandLine(QCoreApplication::arguments(), out, err, terminal);
}
