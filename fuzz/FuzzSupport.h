#pragma once

// Shared by the fuzz targets: a check that counts as a finding, quiet Qt
// messages (a warning is not a fault, and printing it would slow every run),
// and the input split of the targets that drive several readers.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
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

// One reader of a target with several: it gets the input without its first byte.
using FuzzReader = void (*)(const QByteArray &input);

// Byte 0 picks the reader ('0' the first, '1' the next, and so on, wrapping
// round); the rest is the input as the port or the control channel delivers it.
template <std::size_t N>
int RunPickedReader(const uint8_t *data, std::size_t size, const FuzzReader (&readers)[N])
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    readers[uint8_t(data[0] - '0') % N](input);
    return 0;
}
