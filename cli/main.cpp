// tavrin-update: the command-line face of the update (no window).
#include "CommandLine.h"

#include <QCoreApplication>
#include <QFile>

#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrin-update"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVRIN_VERSION));

    QFile out;
    QFile err;
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)
        || !err.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return 2;

    CliTerminal terminal;
    terminal.stdinIsTerminal = ::isatty(STDIN_FILENO) == 1;
    terminal.stdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    struct winsize size = {};
    if (terminal.stdoutIsTerminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        terminal.width = size.ws_col;
    return RunCommandLine(QCoreApplication::arguments(), out, err, terminal);
}
