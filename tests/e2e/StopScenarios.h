/*
 * Each scenario pairs a begin function, which sets up a peer and starts or arms the engine, with
 * an inside predicate that reads the rig's recorded calls, progress, link state or counters. All()
 * builds the table, and StopInside() runs one entry: begin, poll the predicate, then time Stop().
 * The peer holder has to live until Stop() has returned, because destroying a SimProcess ends its
 * child process. The predicates sample from outside the engine, so a wait must last longer than
 * the polling step to be caught.
 */
#pragma once
#include "tests/e2e/EngineFixture.h"

#include <QElapsedTimer>
#include <QTest>

#include <functional>

// The waits of an update, each brought about against the simulator or a
// misbehaving peer, for stopping the engine right inside it. Shared by the
// stop test and the stop-latency benchmark.
namespace StopScenarios {

using namespace EngineFixture;

// The two functions are called in order on the same rig: begin once, then inside repeatedly until
// it is true. The holder is typed void because the peers have unrelated types; shared_ptr still
// runs the right destructor.
struct Scenario
{
    const char *name;
    // True for the entries that call StartLan or ArmLan. Nothing in this header reads it; it is
    // there for the callers.
    bool lan;
    // Sets the wait up (peers kept in the returned holder) and starts the engine.
    std::function<std::shared_ptr<void>(Rig &rig, const QString &package)> begin;
    // True once the engine is inside the wait.
    std::function<bool(Rig &rig)> inside;
};

// Null when the simulator did not start. The scenarios start the engine regardless, so the failure
// shows only through the predicate.
inline std::shared_ptr<SerialSim> Serial(const QString &package, const QStringList &more)
{
    auto serial = std::make_shared<SerialSim>();
    if (!serial->Start(QStringList{"--package", package} + more))
        return nullptr;
    return serial;
}

// The extra arguments go after the rig's own LAN arguments. Null on failure, so callers must test
// it before asking for the port.
inline std::shared_ptr<SimProcess> Tcp(Rig &rig, const QString &package, const QStringList &more)
{
    auto sim = std::make_shared<SimProcess>();
    if (!sim->StartTcp(rig.LanSimArguments(package) + more))
        return nullptr;
    return sim;
}

// Matches a whole recorded entry, not a part of one. It stays true after the event has passed,
// unlike Waiting(), which sees only the present moment.
inline bool Said(Rig &rig, const QString &call) { return rig.face.Calls().contains(call); }
inline bool Waiting(Rig &rig, CPort::Wait wait) { return rig.engine->Port().CurrentWait() == wait; }
// The link waits for the reply to the last command it sent, and that command was this one.
inline bool AwaitingReplyTo(Rig &rig, const QString &command)
{
    if (!Waiting(rig, CPort::Wait::Input))
        return false;
    const QStringList calls = rig.face.Calls();
    // Searches from the newest entry back, so the latest "Sent " entry alone decides: after "Sent
    // *IDN?" and then "Sent SYST:COMM:ECH ON", asking for "*IDN?" gives false. The signed index
    // lets an empty list skip the loop.
    for (qsizetype k = calls.size() - 1; k >= 0; --k) {
        if (calls[k].startsWith(QLatin1String("Sent ")))
            return calls[k] == QLatin1String("Sent ") + command;
    }
    return false;
}

// Production waits, so that each one is long enough to be caught inside.
inline UpdateSession::Timings Production() { return UpdateSession::Timings{}; }

inline QList<Scenario> All()
{
    // Captured by value in the lambdas, which outlive this function.
    const QString rebooting = QStringLiteral("Status Rebooting Tavrin...");
    return {
        {"serial: armed, waiting for the first request", false,
         [](Rig &rig, const QString &package) -> std::shared_ptr<void> {
             auto serial = Serial(package, {"--key-delay", "600000"});
             rig.engine->ArmSerial({1, 57600});
             return serial;
         },
         [](Rig &rig) { return rig.engine->IsBusy() && Waiting(rig, CPort::Wait::Input); }},
        {"serial: identity reply from a silent instrument", false,
         [](Rig &rig, const QString &package) -> std::shared_ptr<void> {
             auto serial = Serial(package, {"--fault", "silent"});
             rig.engine->StartSerial({1, 57600});
             return serial;
         },
         [](Rig &rig) { return AwaitingReplyTo(rig, "*IDN?"); }},
        {"serial: echo reply", false,
         [](Rig &rig, const QString &package) -> std::shared_ptr<void> {
             // Start already gives up when the echo is acknowledged only at the fifth send, so six
             // keeps the reply from coming in time.
             auto serial = Serial(package, {"--echo-after", "6"});
             rig.engine->StartSerial({1, 57600});
             return serial;
         },
         [](Rig &rig) { return AwaitingReplyTo(rig, "SYST:COMM:ECH ON"); }},
        {"serial: update command reply", false,
         [](Rig &rig, const QString &package) -> std::shared_ptr<void> {
             // This setup also serves the next two scenarios; only the predicate differs: a total
             // above zero, then the reboot status, then the end of Start.
             auto serial = Serial(package, {"--key-delay", "600000"});
             rig.engine->StartSerial({1, 57600});
             return serial;
         },
         [](Rig &rig) { return rig.face.Current().totalUpper > 0; }},
        {"serial: reboot wait", false,
         [](Rig &rig, const QString &package) -> std::shared_ptr<void> {
             auto serial = Serial(package, {"--key-delay", "600000"});
             rig.engine->StartSerial({1, 57600});
             return serial;
         },
         [rebooting](Rig &rig) { return Said(rig, rebooting); }},
        {"serial: request wait after Start", false,
         [](Rig &rig, const QString &package) -> std::shared_ptr<void> {
             auto serial = Serial(package, {"--key-delay", "600000"});
             rig.engine->StartSerial({1, 57600});
             return serial;
         },
         [](Rig &rig) { return Said(rig, "StartEnded Succeeded"); }},
        {"serial: a message the face has not answered", false,
         [](Rig &rig, const QString &package) -> std::shared_ptr<void> {
             auto serial = Serial(package, {"--hwid", "ERR"});
             // Must come before the start, or the question could be answered before the predicate
             // sees it.
             rig.face.HoldQuestions(true);
             rig.engine->StartSerial({1, 57600});
             return serial;
         },
         [](Rig &rig) { return rig.face.HasPendingQuestion(); }},
        {"LAN: connect to a peer that never answers", true,
         [](Rig &rig, const QString &) -> std::shared_ptr<void> {
             // A connect in progress is waited for as Output, whereas the reply scenarios wait for
             // Input.
             auto peer = std::make_shared<BlackholePeer>();
             rig.engine->StartLan({"127.0.0.1", peer->Port()});
             return peer;
         },
         [](Rig &rig) { return rig.engine->IsBusy() && Waiting(rig, CPort::Wait::Output); }},
        {"LAN: identity reply from a silent instrument", true,
         [](Rig &rig, const QString &) -> std::shared_ptr<void> {
             auto peer = std::make_shared<SilentPeer>();
             rig.engine->StartLan({"127.0.0.1", peer->Port()});
             return peer;
         },
         [](Rig &rig) { return AwaitingReplyTo(rig, "*IDN?"); }},
        {"LAN: host identity reply", true,
         [](Rig &rig, const QString &package) -> std::shared_ptr<void> {
             auto sim = Tcp(rig, package, {"--key-delay", "600000"});
             // Port 1 stands in when the simulator failed, which avoids dereferencing null.
             rig.engine->StartLan({"127.0.0.1", sim ? sim->TcpPort() : 1});
             return sim;
         },
         [](Rig &rig) { return rig.face.Current().totalUpper > 0; }},
        {"LAN: reboot wait", true,
         [](Rig &rig, const QString &package) -> std::shared_ptr<void> {
             auto sim = Tcp(rig, package, {"--key-delay", "600000"});
             rig.engine->StartLan({"127.0.0.1", sim ? sim->TcpPort() : 1});
             return sim;
         },
         [rebooting](Rig &rig) { return Said(rig, rebooting); }},
        {"LAN: monitor waiting for the instrument", true,
         [](Rig &rig, const QString &package) -> std::shared_ptr<void> {
             auto sim = Tcp(rig, package, {"--key-delay", "600000"});
             rig.engine->StartLan({"127.0.0.1", sim ? sim->TcpPort() : 1});
             return sim;
         },
         [](Rig &rig) { return Said(rig, "StartEnded Succeeded"); }},
        {"LAN: armed monitor", true,
         [](Rig &rig, const QString &) -> std::shared_ptr<void> {
             // No peer is needed here, so a null holder is normal and does not mean failure.
             rig.engine->ArmLan();
             return nullptr;
         },
         [](Rig &rig) { return rig.counted.IdleLooks() > 0; }},
    };
}

// Starts the scenario, waits until the engine is inside its wait, stops it and
// returns the milliseconds Stop() took (-1 when the wait was never reached).
inline double StopInside(const Scenario &scenario, Rig &rig, const QString &package, int timeoutMs = 30000)
{
    // Started before begin, so the simulator's own start-up counts against the time-out.
    QElapsedTimer since;
    since.start();
    // Held to the end of the function, so the peers are still up during Stop() and their teardown
    // is not measured.
    const std::shared_ptr<void> peers = scenario.begin(rig, package);
    while (!scenario.inside(rig)) {
        if (since.elapsed() > timeoutMs)
            return -1;
        // Runs the event loop between looks, which a plain sleep would not, so work queued for
        // this thread goes on.
        QTest::qWait(5);
    }
    QElapsedTimer stop;
    stop.start();
    rig.engine->Stop();
    // Nanoseconds keep the fraction: 2500000 ns gives 2.5, where elapsed() would give 2.
    return double(stop.nsecsElapsed()) / 1e6;
}

} // namespace StopScenarios
