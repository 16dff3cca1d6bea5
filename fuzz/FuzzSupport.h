#pragma once

// Shared by the fuzz targets: a check that counts as a finding, and quiet Qt
// messages (a warning is not a fault, and printing it would slow every run).

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

// A broken invariant: libFuzzer records the input as a crash.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

inline void QuietQtMessages()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "Qt fatal: %s\n", qPrintable(text));
            std::abort();
        }
    });
}
