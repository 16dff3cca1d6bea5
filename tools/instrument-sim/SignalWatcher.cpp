/*
 * Carries a signal from the asynchronous handler into the Qt event loop. The handler writes the
 * signal number as one byte into g_pipe[1]; the notifier on g_pipe[0] then has OnReadable emit it.
 * The descriptors are global because a plain signal handler has no object to work on.
 */
#include "tools/instrument-sim/SignalWatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void OnSignal(int number)
{
    const char byte = static_cast<char>(number);
    // Only async-signal-safe work here; a full pipe just loses a duplicate.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent)
    : QObject(parent)
{
    // Without the pair no handler is installed, so both signals keep the effect they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalWatcher::OnReadable);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

SignalWatcher::~SignalWatcher()
{
    // The handlers go first, so a late signal does not write to a descriptor closed below.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    m_notifier.reset();
    for (int& fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void SignalWatcher::OnReadable()
{
    char byte = 0;
    // The socket is non-blocking, so the read fails and ends the loop once all bytes are taken.
    while (::read(g_pipe[0], &byte, 1) == 1)
        emit terminationRequested(byte);
}
