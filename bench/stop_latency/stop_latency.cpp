// Stop latency: for each wait of an update (both roads), the time from a stop
// request (UpdateSession::Stop) to the engine idle with its link closed;
// median and worst over a number of stops each. Run it with QT_QPA_PLATFORM=offscreen.
#include "tests/e2e/StopScenarios.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace StopScenarios;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    QTemporaryDir package;
    if (!SimProcess::MakeSample(package.path(), 1000)) {
        std::fprintf(stderr, "cannot make the sample package\n");
        return 1;
    }
    std::printf("| wait | stops | median ms | worst ms |\n|---|---|---|---|\n");
    bool allUnder = true;
    for (const Scenario &scenario : All()) {
        QList<double> times;
        for (int k = 0; k < rounds; ++k) {
            Rig rig(package.path(), Production());
            const double ms = StopInside(scenario, rig, package.path());
            if (ms < 0 || rig.engine->IsRunning() || rig.engine->Port().IsConnected()) {
                std::fprintf(stderr, "%s: round %d failed\n", scenario.name, k);
                return 1;
            }
            times << ms;
        }
        std::sort(times.begin(), times.end());
        const double median = times.size() % 2 ? times[times.size() / 2]
                                               : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
        allUnder = allUnder && times.last() < 500;
        std::printf("| %s | %lld | %.2f | %.2f |\n", scenario.name, qlonglong(times.size()), median, times.last());
        std::fflush(stdout);
    }
    std::printf("worst under 500 ms: %s\n", allUnder ? "yes" : "NO");
    return allUnder ? 0 : 2;
}
