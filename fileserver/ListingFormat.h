#pragma once

#include <QByteArray>

#include <ctime>

// The date column of a LIST line (with its leading and trailing blank), in the
// C locale: " Mmm dd hh:mm " when the entry is at most 356 days old (or dated
// in the future), " Mmm dd yyyy " otherwise.
QByteArray FormatListingDate(std::time_t lastWrite, std::time_t now);

// One LIST line without its name and CR LF: type, links, size and date columns.
QByteArray FormatListingPrefix(bool isDirectory, long long size, std::time_t lastWrite, std::time_t now);
