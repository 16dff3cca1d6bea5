#pragma once
#include "tests/support/SampleRelease.h"

#include <QByteArray>
#include <QString>

// Small helpers for the command-line tests.
namespace CliTest {

// Writes bytes to root/relative, creating its folders.
inline bool Put(const QString &root, const QString &relative, const QByteArray &bytes)
{
    return SampleRelease::Put(root, relative, bytes);
}

// A release whose files hold "abc" (gui.znc), "n" (newvers) and short texts.
inline bool PutRelease(const QString &root, const QStringList &images = {QStringLiteral("app_sw.bin")})
{
    SampleRelease::Files files{{QStringLiteral("gui.znc"), "abc"},
                               {QStringLiteral("newvers"), "n"},
                               {QStringLiteral("fpga/digi_zf.hex"), "digi"},
                               {QStringLiteral("fpga/frac_n.hex"), "frac"}};
    for (const QString &image : images)
        files.append({image, QByteArray("image ") + image.toLatin1()});
    return SampleRelease::Write(root, "1.20\nRelease B\nTavrin\n", files);
}

// SHA-256 of "abc" and of nothing, as published for the algorithm.
inline constexpr char kSha256Abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
inline constexpr char kSha256Empty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The first control byte that is not a line feed (C0, DEL, or a C1 control
// encoded in UTF-8), or -1 when the text has none.
inline qsizetype FirstControl(const QByteArray &bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes.at(i));
        if ((b < 0x20 && b != '\n') || b == 0x7f)
            return i;
        if (b == 0xc2 && i + 1 < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes.at(i + 1));
            if (next >= 0x80 && next <= 0x9f)
                return i;
        }
    }
    return -1;
}

} // namespace CliTest
