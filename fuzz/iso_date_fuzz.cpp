// The strict internet-date parser against a reference written from the grammar and the proleptic
// Gregorian calendar: the same texts are accepted, at the same instant, and whatever is accepted is
// written back by both formatters into text that reads as the same instant.
#include "fuzz/FuzzSupport.h"

#include "TrelvoAccount/client/TrelvoDecodingError.h"
#include "TrelvoAccount/client/TrelvoJSON.h"
#include "platform/IsoJson.h"

#include <optional>

using namespace quorvane;
using quorvane::platform::IsoJson::formatDate;
using quorvane::platform::IsoJson::formatDateWithMilliseconds;
using quorvane::platform::IsoJson::parseDate;
using quorvane::platform::IsoJson::parseDateWholeSeconds;

namespace {

// Records the reference verdict for an accepted text: its UTC instant in milliseconds, and whether
// a fraction was written, which decides whether the whole-second parser must also accept it.
struct Reference {
    qint64 msecsSinceEpoch = 0;
    bool hasFraction = false;
};

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction and a zone ("Z" or "±HH:MM"), every digit ASCII,
// nothing before or after; a real calendar day and time; a UTC instant in the years 1 to 9999.
std::optional<Reference> reference(const QString &text)
{
    // Both lambdas share and advance this cursor, so each parse step starts where the previous one
    // stopped; on failure the function returns at once.
    qsizetype i = 0;
    // Reads exactly count ASCII digits. For example, digits(4) on "0042-" gives 42 and moves i by
    // four. Comparing against u'0'..u'9' keeps full-width and other Unicode digits out.
    const auto digits = [&](int count) -> std::optional<int> {
        int value = 0;
        for (int k = 0; k < count; ++k, ++i) {
            if (i >= text.size() || text[i] < u'0' || text[i] > u'9')
                return std::nullopt;
            value = value * 10 + (text[i].unicode() - u'0');
        }
        return value;
    };
    // Consumes one character if it matches any of choices, so "Tt" and "Zz" accept both cases.
    const auto literal = [&](const char *choices) {
        if (i >= text.size())
            return false;
        for (const char *c = choices; *c; ++c) {
            if (text[i] == QLatin1Char(*c)) {
                ++i;
                return true;
            }
        }
        return false;
    };
    const auto year = digits(4);
    if (!year || !literal("-"))
        return std::nullopt;
    const auto month = digits(2);
    if (!month || !literal("-"))
        return std::nullopt;
    const auto day = digits(2);
    // Only T or t may separate the date from the time; a space is refused.
    if (!day || !literal("Tt"))
        return std::nullopt;
    const auto hour = digits(2);
    if (!hour || !literal(":"))
        return std::nullopt;
    const auto minute = digits(2);
    if (!minute || !literal(":"))
        return std::nullopt;
    const auto second = digits(2);
    if (!second)
        return std::nullopt;
    Reference result;
    int msec = 0;
    // The fraction may have any number of digits, at least one, but only the first three count:
    // ".5" gives 500 and ".123456" gives 123, so extra precision is cut off, not rounded.
    if (literal(".")) {
        int count = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
            if (count < 3)
                msec = msec * 10 + (text[i].unicode() - u'0');
            ++count;
            ++i;
        }
        if (count == 0)
            return std::nullopt;
        // Pads short fractions to milliseconds: ".05" reads count 2 and msec 5, which becomes 50.
        for (int k = count; k < 3; ++k)
            msec *= 10;
        result.hasFraction = true;
    }
    int offsetMinutes = 0;
    // Without Z, the offset must be a sign followed by HH:MM with a colon, with hours 00 to 23 and
    // minutes 00 to 59; "-00:00" is accepted and means zero.
    if (!literal("Zz")) {
        if (i >= text.size() || (text[i] != u'+' && text[i] != u'-'))
            return std::nullopt;
        const int sign = text[i] == u'-' ? -1 : 1;
        ++i;
        const auto oh = digits(2);
        if (!oh || !literal(":"))
            return std::nullopt;
        const auto om = digits(2);
        if (!om || *oh > 23 || *om > 59)
            return std::nullopt;
        // For "+05:30", oh is 5 and om is 30, giving 330 minutes, or 19800 seconds, which is
        // subtracted below.
        offsetMinutes = sign * (*oh * 60 + *om);
    }
    // Any character left after the zone refuses the whole text.
    if (i != text.size())
        return std::nullopt;
    // The calendar checks run only after the syntax is fully read. Second 60 and year 0000 are
    // refused, and the day limit comes from daysInMonth for that year and month.
    if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > fuzz::daysInMonth(*year, *month) || *hour > 23
        || *minute > 59 || *second > 59)
        return std::nullopt;
    // Subtracting the offset turns local wall time into UTC: 00:30+01:00 becomes 23:30 of the
    // previous day.
    const qint64 seconds = fuzz::secondsSinceEpoch(*year, *month, *day, *hour, *minute, *second) - offsetMinutes * 60;
    // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
    if (seconds < -62135596800LL || seconds > 253402300799LL)
        return std::nullopt;
    // The range check works on whole seconds, so any fraction of the last allowed second is still
    // accepted. The fraction always adds forward in time, even for instants before the epoch.
    result.msecsSinceEpoch = seconds * 1000 + msec;
    return result;
}

void checkWrittenBack(const QDateTime &date)
{
    // The millisecond form must read back as exactly the same instant.
    const auto withMilliseconds = parseDate(formatDateWithMilliseconds(date));
    fuzz::require(withMilliseconds && *withMilliseconds == date, "the millisecond form reads back as the same instant",
        formatDateWithMilliseconds(date));
    const auto wholeSeconds = parseDateWholeSeconds(formatDate(date));
    // The whole-second form must read back as the instant rounded toward the past. C++ division
    // truncates toward zero, so a negative value with a fraction has 1000 more subtracted: -1500
    // ms gives -1000 - 1000 = -2000, while -2000 stays -2000.
    fuzz::require(wholeSeconds
            && wholeSeconds->toMSecsSinceEpoch()
                == date.toMSecsSinceEpoch() / 1000 * 1000 - (date.toMSecsSinceEpoch() % 1000 < 0 ? 1000 : 0),
        "the whole-second form reads back as the instant without its fraction", formatDate(date));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = fuzz::text(std::string_view(reinterpret_cast<const char *>(data), size));
    const auto expected = reference(text);
    const auto parsed = parseDate(text);
    fuzz::require(parsed.has_value() == expected.has_value(), "accepted exactly when the grammar and calendar allow",
        fuzz::quoted(text));
    const auto whole = parseDateWholeSeconds(text);
    // The whole-second parser must accept exactly what the reference accepts without a fraction.
    fuzz::require(whole.has_value() == (expected && !expected->hasFraction),
        "the whole-second form refuses a fraction and nothing else", fuzz::quoted(text));
    // The call with false must answer as the whole-second parser does, and the call without it as
    // parseDate does.
    fuzz::require(trelvo::TrelvoJSON::parseInternetDate(text) == parsed
            && trelvo::TrelvoJSON::parseInternetDate(text, false) == whole,
        "the account library reads dates alike", fuzz::quoted(text));

    bool decoded = false;
    // decodeDate either returns a value that must equal parseDate's result, or throws; a throw
    // counts as agreement only when parseDate refused the text.
    try {
        decoded = trelvo::TrelvoJSON::decodeDate(QJsonValue(text)) == parsed;
    } catch (const trelvo::TrelvoDecodingError &) {
        decoded = !parsed;
    }
    fuzz::require(decoded, "a date member decodes exactly when the text parses", fuzz::quoted(text));

    if (!parsed)
        return 0;
    // expected is set here, because the first check makes the two verdicts agree and parsed is
    // set.
    fuzz::require(parsed->toMSecsSinceEpoch() == expected->msecsSinceEpoch, "the instant is the reference's",
        fuzz::quoted(text) + QStringLiteral(" read as ") + formatDateWithMilliseconds(*parsed));
    fuzz::require(parsed->timeSpec() == Qt::UTC, "the result is in UTC", fuzz::quoted(text));
    checkWrittenBack(*parsed);
    return 0;
}
