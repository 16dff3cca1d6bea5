#pragma once
#include "cli/InputChecks.h"
#include "hosting/LanHost.h"
#include "hosting/SleepInhibitor.h"

#include <QEventLoop>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

struct CliOptions;
class TerminalQuestion;

// What every command-line run of updates hosts around its engines, whether it
// updates one instrument, a list or whatever a station finds: the loop it
// waits in, the signals that interrupt it, the machine kept awake, the one
// file server of the LAN road and the serial road's question. The runs differ
// only in how they start updates and count their ends.
class RunHost
{
public:
    RunHost(const CliOptions &options, QString releaseFolder);
    ~RunHost(); // Close()
    RunHost(const RunHost &) = delete;
    RunHost &operator=(const RunHost &) = delete;

    QEventLoop &Loop() { return m_loop; }
    // Waits in the loop until Quit(). SIGINT, SIGTERM and SIGHUP call
    // interrupted on the loop, or quit it when none is given.
    void Exec(const std::function<void()> &interrupted = {});
    void Quit() { m_loop.quit(); }

    // The LAN road of a real run serves the release from the file server,
    // with room for this many instruments at once; its receive errors go to
    // onError. The serial road and dry runs need none. False with why.
    bool StartServer(int instruments, std::function<void(const QString &)> onError, InputProblem &failure);
    // The server the engines read, nullptr when the run has none.
    const LanHost *Server() const { return m_serverUsed ? &m_server : nullptr; }

    // The serial road asks once before its first update, unless --yes or a
    // dry run answered already: false then. answered(yes) runs on the loop,
    // which keeps running meanwhile so that a signal still ends the wait.
    bool AskSerialQuestion(std::function<void(bool)> answered);

    // A serial update can take 40 minutes: the machine stays awake while
    // updates run, as it does for the dialog (without logind they run all the same).
    void KeepAwake(bool awake);

    // After the engines have stopped (their links closed): the server stops
    // with its counters cleared and the machine may sleep again. Idempotent.
    void Close();

private:
    const CliOptions &m_options;
    const QString m_release;
    QEventLoop m_loop;
    LanHost m_server;
    bool m_serverUsed = false;
    SleepInhibitor m_keepAwake;
    QFile m_stderr;
    std::unique_ptr<TerminalQuestion> m_question;
};
