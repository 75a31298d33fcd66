#pragma once

#include <QByteArray>
#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvane::fuzz {

/// Reports a property that does not hold and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char *property, const QString &detail = {});

inline void require(bool holds, const char *property, const QString &detail = {})
{
    if (!holds)
        fail(property, detail);
}

/// Text from fuzz bytes: UTF-8, except that 0x01 followed by two bytes stands for that UTF-16 code
/// unit (big-endian), so inputs can carry unpaired surrogates as JSON escapes and cut strings do.
[[nodiscard]] QString text(std::string_view bytes);
/// `text` of the next piece of the input (at most `maxBytes` bytes, ended by a backslash as
/// FuzzedDataProvider's random-length strings are).
[[nodiscard]] QString consumeText(FuzzedDataProvider &data, std::size_t maxBytes = 256);
/// `text` of what is left of the input.
[[nodiscard]] QString remainingText(FuzzedDataProvider &data);
/// The raw bytes of what is left of the input.
[[nodiscard]] QByteArray remainingBytes(FuzzedDataProvider &data);
/// Between `least` and `most` characters, each taken from `alphabet` (ASCII) by the input.
[[nodiscard]] QString consumeLetters(FuzzedDataProvider &data, const char *alphabet, int least, int most);

/// Seconds from 1970-01-01T00:00:00Z to the given UTC date and time of the proleptic Gregorian
/// calendar, computed without Qt, for reference values.
[[nodiscard]] qint64 secondsSinceEpoch(qint64 year, int month, int day, int hour, int minute, int second);
/// Days in a month of the proleptic Gregorian calendar.
[[nodiscard]] int daysInMonth(qint64 year, int month);

/// Shortens a text for a failure report.
[[nodiscard]] QString quoted(const QString &text);

/// A QCoreApplication for targets whose code needs one; created once.
void ensureApplication();

} // namespace quorvane::fuzz
