// The station's bookkeeping of which ports or addresses to start, step by
// step: each row is a script of looks, takes and ends with what each must give.
#include <QtTest>

#include "cli/runs/StationRoster.h"

// script() is a small interpreter: it feeds each step of a row to a fresh roster and stops at the
// first step whose result differs. A new case therefore needs only a new row, unless it calls for
// a new verb.
class TestStationRoster : public QObject
{
    Q_OBJECT

    static QString Joined(const QStringList &keys) { return keys.join(QLatin1Char(' ')); }

private slots:
    void script_data()
    {
        QTest::addColumn<QStringList>("steps");
        // "see KEYS": a look begun and observed at once; "begin": a look
        // begun now, observed later by "see@N KEYS" (N: the how-many-th look);
        // "take N", "end KEY", "state KEY", "count" (queued, running). What
        // follows "=>" is what the step must give.
        QTest::newRow("present at the first look, queued in order")
            << QStringList{"see B A => B A", "count => 2 0", "take 1 => B", "count => 1 1", "take 5 => A",
                           "take 1 => ", "count => 0 2"};
        // Being absent from a look does not end a running key; only "end" does.
        QTest::newRow("a running key that goes and comes back is no new one")
            << QStringList{"see A => A", "take 1 => A", "see => ", "see A => ", "state A => running"};
        QTest::newRow("handled while it stays")
            << QStringList{"see A => A", "take 1 => A", "end A", "state A => handled", "see A => ", "see A => ",
                           "take 1 => "};
        // The look after the end does not show A, so the roster forgets it, and the next look that
        // has A reports it as new.
        QTest::newRow("absent after its end, then back: new again")
            << QStringList{"see A => A", "take 1 => A", "end A", "see => ", "state A => unknown", "see A => A",
                           "take 1 => A"};
        // The empty look comes while A is still running, so it does not count as an absence after
        // the end.
        QTest::newRow("absent during its update only: still handled")
            << QStringList{"see A => A", "take 1 => A", "see => ", "end A", "see A => ", "state A => handled"};
        // "see A" is look 1 and "begin" starts look 2 before A ends. Look 2 may have missed A only
        // because it was still being worked on, so its empty result leaves A handled. Look 4 is
        // begun after the end and also lacks A; that one forgets it, and look 5 reports A as new.
        QTest::newRow("a look begun before the end does not forget it")
            << QStringList{"see A => A", "take 1 => A", "begin", "end A", "see@2 => ", "state A => handled",
                           "see A => ", "see => ", "see A => A"};
        // B keeps its place in the queue through a look without it, and naming it twice in one
        // look does not queue it twice.
        QTest::newRow("queued and absent: still queued, once")
            << QStringList{"see A B => A B", "take 1 => A", "see A => ", "see B => ", "see B B => ",
                           "count => 1 1", "take 1 => B"};
        // New keys come in the order of the look, not sorted. At the end C has been handled,
        // forgotten and queued again, while A and B still run: "1 2".
        QTest::newRow("several new among known ones")
            << QStringList{"see A => A", "take 1 => A", "see C A B => C B", "take 2 => C B", "end C",
                           "see A B => ", "see A B C => C", "count => 1 2"};
        // This covers an end for a key never seen, one still queued, and one that has already
        // ended.
        QTest::newRow("an end of a key not running changes nothing")
            << QStringList{"end X", "see A => A", "end A", "state A => queued", "take 1 => A", "end A", "end A",
                           "state A => handled", "count => 0 0"};
    }

    void script()
    {
        QFETCH(QStringList, steps);
        StationRoster roster;
        // The switch has no default, so a compiler can warn when a state is added. The return
        // after it is there for values outside the enum.
        const auto stateName = [&roster](const QString &key) {
            switch (roster.StateOf(key)) {
            case StationRoster::State::Unknown: return QStringLiteral("unknown");
            case StationRoster::State::Queued: return QStringLiteral("queued");
            case StationRoster::State::Running: return QStringLiteral("running");
            case StationRoster::State::Handled: return QStringLiteral("handled");
            }
            return QString();
        };
        for (const QString &step : std::as_const(steps)) {
            // "see B A => B A" splits into the action "see B A" and the expected "B A". A step
            // without "=>" expects an empty result, so a look written that way must report nothing
            // new.
            const QString action = step.section(QStringLiteral("=>"), 0, 0).trimmed();
            const QString expected = step.contains(QStringLiteral("=>"))
                ? step.section(QStringLiteral("=>"), 1).trimmed()
                : QString();
            QStringList words = action.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // takeFirst() needs at least one word, so a row must not contain an empty step. For
            // "see" alone, words is now empty and stands for a look that found nothing.
            const QString verb = words.takeFirst();
            QString got;
            if (verb == QLatin1String("see")) {
                got = Joined(roster.Observe(roster.BeginLook(), words));
            } else if (verb.startsWith(QLatin1String("see@"))) {
                // The digits after "see@" are passed on as the look's number, so the rows rely on
                // BeginLook() counting from 1. Each "see" and each "begin" uses up one number.
                got = Joined(roster.Observe(verb.mid(4).toInt(), words));
            } else if (verb == QLatin1String("begin")) {
                roster.BeginLook();
            } else if (verb == QLatin1String("take")) {
                got = Joined(roster.Take(words.first().toInt()));
            } else if (verb == QLatin1String("end")) {
                roster.Ended(words.first());
            } else if (verb == QLatin1String("state")) {
                got = stateName(words.first());
            } else if (verb == QLatin1String("count")) {
                got = QStringLiteral("%1 %2").arg(roster.Queued()).arg(roster.Running());
            } else {
                // QFAIL leaves the test function, so a misspelt verb cannot pass as a step with no
                // result.
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
            QVERIFY2(got == expected, qPrintable(QStringLiteral("%1: got '%2'").arg(step, got)));
        }
    }

    // The keys a scan leaves out are the running ones, and only those.
    void runningKeys()
    {
        StationRoster roster;
        // Take(2) starts A and B, and then A ends. That leaves one key in each state, A handled, B
        // running and C queued, so a wrongly included state would show in the list.
        roster.Observe(roster.BeginLook(), {"A", "B", "C"});
        roster.Take(2);
        roster.Ended(QStringLiteral("A"));
        QCOMPARE(roster.RunningKeys(), QStringList{"B"});
    }
};

QTEST_GUILESS_MAIN(TestStationRoster)
#include "tst_stationroster.moc"
