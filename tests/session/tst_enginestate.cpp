// The engine's state: the table of moves, the runs the engine makes through
// it, and what IsBusy and IsRunning say in each phase.
#include <QtTest>

#include "session/EngineState.h"

#include <functional>
#include <map>
#include <set>
#include <utility>

using Phase = EngineState::Phase;

namespace {

// Drives both the pair table and PhaseNamed. A phase left out of this list would go untested in
// the table and would abort any run that names it.
const QList<Phase> kPhases{Phase::Idle,      Phase::Starting, Phase::Armed,
                           Phase::Transferring, Phase::Verifying, Phase::Ending};

// Finds a phase by comparing its Name with the text, so the run tables can be written in words. An
// unknown word aborts the program, since it is a mistake in the test data.
Phase PhaseNamed(const QString &name)
{
    for (Phase phase : kPhases) {
        if (EngineState::Name(phase) == name)
            return phase;
    }
    qFatal("no phase %s", qPrintable(name));
}

// Applies one move by its method's name.
bool Apply(EngineState &state, const QString &move)
{
    // The member functions are called through std::function with the state as their object. Reset
    // is wrapped in a lambda that answers true, so that it fits the same signature as the moves
    // that can be refused.
    static const std::map<QString, std::function<bool(EngineState &)>> moves{
        {QStringLiteral("BeginRun"), &EngineState::BeginRun},
        {QStringLiteral("Arm"), &EngineState::Arm},
        {QStringLiteral("BeginTransfer"), &EngineState::BeginTransfer},
        {QStringLiteral("AwaitAttempt"), &EngineState::AwaitAttempt},
        {QStringLiteral("Finish"), &EngineState::Finish},
        {QStringLiteral("Verify"), &EngineState::Verify},
        {QStringLiteral("Reset"), [](EngineState &s) { s.Reset(); return true; }},
    };
    const auto found = moves.find(move);
    if (found == moves.end())
        qFatal("no move %s", qPrintable(move));
    return found->second(state);
}

} // namespace

class TestEngineState : public QObject
{
    Q_OBJECT

private slots:
    // Every pair of phases: allowed exactly when listed here.
    void table_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("allowed");
        // Idle is no target here, although Reset leads there from any phase the runs below try it
        // in. Staying in the same phase is not listed either, so those pairs are expected to be
        // refused.
        const std::set<std::pair<Phase, Phase>> allowed{
            {Phase::Idle, Phase::Starting},      {Phase::Idle, Phase::Armed},
            {Phase::Starting, Phase::Armed},     {Phase::Starting, Phase::Ending},
            {Phase::Armed, Phase::Transferring}, {Phase::Armed, Phase::Ending},
            {Phase::Transferring, Phase::Armed}, {Phase::Transferring, Phase::Ending},
            {Phase::Ending, Phase::Verifying},   {Phase::Verifying, Phase::Ending},
        };
        for (Phase from : kPhases) {
            // Six phases give 36 rows, of which the 10 pairs above expect true and the other 26
            // expect false.
            for (Phase to : kPhases) {
                const QByteArray row = (EngineState::Name(from) + QStringLiteral(" -> ") + EngineState::Name(to)).toLatin1();
                // The phases travel as ints and table() casts them back.
                QTest::newRow(row.constData()) << int(from) << int(to) << (allowed.count({from, to}) == 1);
            }
        }
    }
    void table()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, allowed);
        QCOMPARE(EngineState::Allows(Phase(from), Phase(to)), allowed);
    }

    // The runs of the engine, move by move: the phase after each, and whether
    // it is busy (B), running but not busy (r) or idle (-).
    void runs_data()
    {
        // The three columns run in parallel: entry k of phases and character k of flags describe
        // the state after move k, so they need equal lengths.
        QTest::addColumn<QStringList>("moves");
        QTest::addColumn<QStringList>("phases");
        QTest::addColumn<QString>("flags");
        // Read with its flags: Starting r, Armed B, Transferring B, Ending r, Verifying r, Ending
        // r, Idle -. Verifying goes back to Ending before the reset.
        QTest::newRow("serial start, proven")
            << QStringList{"BeginRun", "Arm", "BeginTransfer", "Finish", "Verify", "Finish", "Reset"}
            << QStringList{"Starting", "Armed", "Transferring", "Ending", "Verifying", "Ending", "Idle"}
            << "rBBrrr-";
        QTest::newRow("serial start refused") << QStringList{"BeginRun", "Finish", "Reset"}
                                              << QStringList{"Starting", "Ending", "Idle"} << "rr-";
        // AwaitAttempt leads from Transferring back to Armed, and the engine stays busy
        // throughout, so a stall does not look like the end of the run.
        QTest::newRow("lan armed, stall, fresh attempt")
            << QStringList{"Arm", "BeginTransfer", "AwaitAttempt", "BeginTransfer", "Finish", "Reset"}
            << QStringList{"Armed", "Transferring", "Armed", "Transferring", "Ending", "Idle"} << "BBBBr-";
        QTest::newRow("lan gave up") << QStringList{"Arm", "Finish", "Reset"}
                                     << QStringList{"Armed", "Ending", "Idle"} << "Br-";
        QTest::newRow("stopped while transferring") << QStringList{"Arm", "BeginTransfer", "Reset"}
                                                    << QStringList{"Armed", "Transferring", "Idle"} << "BB-";
        // Finish is taken straight from Armed, with no transfer. The second Reset finds the state
        // already Idle and must leave it there.
        QTest::newRow("stopped while verifying")
            << QStringList{"BeginRun", "Arm", "Finish", "Verify", "Reset", "Reset"}
            << QStringList{"Starting", "Armed", "Ending", "Verifying", "Idle", "Idle"} << "rBrr--";
    }
    void runs()
    {
        QFETCH(QStringList, moves);
        QFETCH(QStringList, phases);
        QFETCH(QString, flags);
        EngineState state;
        // A new state has to start Idle, because no row lists the phase before its first move.
        QCOMPARE(state.Current(), Phase::Idle);
        QVERIFY(!state.IsRunning());
        QVERIFY(!state.IsBusy());
        for (qsizetype k = 0; k < moves.size(); ++k) {
            QVERIFY2(Apply(state, moves.at(k)), qPrintable(moves.at(k)));
            QCOMPARE(EngineState::Name(state.Current()), phases.at(k));
            // Not the same check as the line above: if two phases shared a name, the texts would
            // agree but PhaseNamed would return the first of them, and the later one would fail
            // here.
            QCOMPARE(state.Current(), PhaseNamed(phases.at(k)));
            // Busy is true for B alone, while running is true for both B and r, so busy implies
            // running in these runs.
            QCOMPARE(state.IsBusy(), flags.at(k) == QLatin1Char('B'));
            QCOMPARE(state.IsRunning(), flags.at(k) != QLatin1Char('-'));
        }
    }

#ifdef QT_NO_DEBUG
    // A release build refuses a move outside the table and keeps its phase
    // (a debug build stops at it).
    void refusedMoveKeepsThePhase()
    {
        EngineState state;
        // Has to be announced before the move. QTest then swallows the message, and fails the test
        // if it never arrives.
        QTest::ignoreMessage(QtCriticalMsg, "EngineState: refused move Idle -> Transferring");
        QVERIFY(!state.BeginTransfer());
        QCOMPARE(state.Current(), Phase::Idle);
    }
#endif
};

QTEST_APPLESS_MAIN(TestEngineState)
#include "tst_enginestate.moc"
