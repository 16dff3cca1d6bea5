#pragma once
#include "tests/support/RecordingFace.h"
#include "session/RunReporter.h"

#include <atomic>
#include <chrono>

// A run's reporter onto a recording face, for the unit tests of the workers.
// Its clock moves on by one progress interval at every look, so that the
// throttle lets every position through and a test sees each one.
struct RecordingReporter
{
    RecordingFace face;
    std::atomic<qint64> ticks{0};
    RunReporter report{face, {}, [this] {
                           return std::chrono::steady_clock::time_point{} + RunReporter::kProgressInterval * (++ticks);
                       }};
};
