/*
 * Builds the text before the name in a LIST line; the prefix function appends the date function's
 * result, and the caller supplies the current time for both.
 */
#include "fileserver/ListingFormat.h"

#include <cstdint>
#include <cstdio>

namespace {
const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr long long kYearRuleDays = 356;
}

QByteArray FormatListingDate(std::time_t lastWrite, std::time_t now)
{
    std::tm local {};
    localtime_r(&lastWrite, &local);
    // Division drops the part day: an age of 356 days 23 hours gives 356 and still shows the time.
    const long long ageDays = static_cast<long long>(now - lastWrite) / 86400;
    const char *month = kMonths[(local.tm_mon % 12 + 12) % 12];
    char text[48];
    if (ageDays > kYearRuleDays)
        std::snprintf(text, sizeof text, " %s %02d %04d ", month, local.tm_mday, local.tm_year + 1900);
    else
        std::snprintf(text, sizeof text, " %s %02d %02d:%02d ", month, local.tm_mday, local.tm_hour, local.tm_min);
    return QByteArray(text);
}

QByteArray FormatListingPrefix(bool isDirectory, long long size, std::time_t lastWrite, std::time_t now)
{
    // The size column shows the low 32 bits as a signed number; directories show 0.
    const int shown = isDirectory ? 0 : static_cast<int32_t>(static_cast<uint32_t>(size));
    // An int needs at most 11 characters, so the 14-wide size always ends at column 38, where the
    // date begins.
    char text[64];
    std::snprintf(text, sizeof text, "%s 1 user group %14d", isDirectory ? "drwx------" : "-rwx------", shown);
    return QByteArray(text) + FormatListingDate(lastWrite, now);
}
