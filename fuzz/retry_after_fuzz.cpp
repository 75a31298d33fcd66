// The Retry-After header of a refused identity request. A delay is always a finite number of
// seconds within [0, maxBackoff]; a decimal number of seconds gives that number, an HTTP date the
// time until then (both clamped), anything else no delay.
#include "fuzz/FuzzSupport.h"

#include "TrelvoAccount/client/IdentityThrottle.h"
#include "platform/TextTrim.h"

#include <QLocale>

#include <cmath>
#include <cstdlib>

using namespace trelvo;
using quorvane::fuzz::quoted;
using quorvane::fuzz::require;

namespace {

class FixedClock final : public quorvane::platform::Clock
{
public:
    [[nodiscard]] quorvane::platform::TimePoint now() const override
    {
        // The tests below measure each HTTP date from this single instant, so every expected delay
        // is fixed and repeatable.
        return quorvane::platform::TimePoint { std::chrono::seconds { 1735689600 } }; // 2025-01-01T00:00:00Z
    }
};

// [+-] then digits with an optional fraction (or a fraction alone), then an optional exponent.
bool isDecimal(const QString &text)
{
    // Accepts text like "+.5e-3" or "12."; rejects "." (no mantissa digits), "1e" (an exponent
    // sign or letter with no digits) and anything with trailing characters.
    qsizetype i = 0;
    // Advances the shared index over ASCII digits and returns how many it passed.
    const auto digits = [&] {
        const qsizetype start = i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    qsizetype mantissa = digits();
    if (i < text.size() && text[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    // Leftover characters, such as "5s", make the text something other than a number.
    return i == text.size();
}

QByteArray httpDate(FuzzedDataProvider &data, double &secondsAhead)
{
    static const char *days[] = { "Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed" };
    static const char *months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    // Half the time the year stays close to the clock's instant, so the test does not mostly see
    // dates far in the past or future.
    const int year
        = data.ConsumeBool() ? data.ConsumeIntegralInRange(2024, 2026) : data.ConsumeIntegralInRange(1, 9999);
    const int month = data.ConsumeIntegralInRange(1, 12);
    const int day = data.ConsumeIntegralInRange(1, quorvane::fuzz::daysInMonth(year, month));
    const int hour = data.ConsumeIntegralInRange(0, 23);
    const int minute = data.ConsumeIntegralInRange(0, 59);
    const int second = data.ConsumeIntegralInRange(0, 59);
    const qint64 when = quorvane::fuzz::secondsSinceEpoch(year, month, day, hour, minute, second);
    // Integer division truncates toward zero, so negative times are shifted to round down instead:
    // -1 gives (-1 - 86399) / 86400 = -1, the day before, and ((-1 % 7) + 7) % 7 = 6 picks "Wed"
    // from the table that starts at Thursday.
    const qint64 dayNumber = (when >= 0 ? when : when - 86399) / 86400; // 1970-01-01 was a Thursday
    // Uses the same instant as the clock; a date in the past gives a negative number, which the
    // caller clamps to zero.
    secondsAhead = static_cast<double>(when - 1735689600);
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 GMT")
        .arg(QLatin1String(days[((dayNumber % 7) + 7) % 7]))
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[month - 1]))
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(minute, 2, 10, QLatin1Char('0'))
        .arg(second, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Both are static, so the clock and throttle are built once and every input shares them; the
    // wait callback finishes immediately.
    static const FixedClock clock;
    static IdentityThrottle throttle(IdentityThrottleOptions {}, TrelvoLogger {}, clock,
        [](double, CancellationToken) -> QCoro::Task<void> { co_return; });
    const double bound = throttle.options().maxBackoff;

    FuzzedDataProvider provider(data, size);
    std::optional<double> expected;
    QByteArray value;
    const bool structured = provider.ConsumeBool();
    if (structured) {
        double secondsAhead = 0;
        value = httpDate(provider, secondsAhead);
        // The expected delay is the time until the date, clamped to [0, bound].
        expected = std::min(bound, std::max(0.0, secondsAhead));
    } else {
        value = quorvane::fuzz::remainingBytes(provider);
    }

    HttpResponse response;
    response.statusCode = 429;
    // Non-date input is passed on as raw bytes, so the header can contain any byte sequence, not
    // just text.
    response.headers.append({ "Retry-After", value });
    const auto delay = throttle.retryAfter(response);
    const QString shown = quoted(QString::fromUtf8(value));
    if (delay)
        require(std::isfinite(*delay) && *delay >= 0 && *delay <= bound, "a delay lies within [0, maxBackoff]", shown);
    if (structured) {
        // Exact equality: the date and the clock are both whole seconds, so the delay must match
        // exactly.
        require(delay.has_value() && *delay == *expected, "an HTTP date gives the time until then", shown);
        return 0;
    }

    // White space around the header value is removed before deciding whether it is a number.
    const QString text = quorvane::platform::TextTrim::trimWhiteSpace(QString::fromUtf8(value));
    if (!isDecimal(text))
        return 0;
    // isDecimal allowed only ASCII digits, signs, a dot and e/E, so the Latin-1 conversion loses
    // nothing and strtod reads the whole text.
    const double number = std::strtod(text.toLatin1().constData(), nullptr);
    const double clamped = std::min(bound, std::max(0.0, number));
    // Relative tolerance of 1e-9 times max(1, clamped): a clamped value of 0.5 must match within
    // 1e-9, a value of 3000 within 3e-6.
    require(delay.has_value() && std::fabs(*delay - clamped) <= 1e-9 * std::max(1.0, clamped),
        "a decimal number of seconds gives that number", shown);
    return 0;
}
