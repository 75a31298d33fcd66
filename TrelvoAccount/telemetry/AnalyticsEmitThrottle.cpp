/*
 * Rate-limits analytics events with two checks under one mutex: a per-key coalescing window and a
 * token bucket that refills with elapsed time. The key is the event name plus the selected
 * property values, rendered by valueText. allowEmit builds the key outside the lock, refills the
 * bucket, refuses repeats inside the window, then spends a token and stamps the key. Once the key
 * table grows past maxTrackedKeys it is pruned. The injected clock is read at construction and
 * once per call.
 */
#include "TrelvoAccount/telemetry/AnalyticsEmitThrottle.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <array>
#include <charconv>

namespace trelvo
{

namespace
{

using quorvane::platform::TimePoint;

double secondsBetween(TimePoint from, TimePoint to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Shortest text that reads back as the same number, never in exponent form, so one million is
// "1000000.0" and not "1e+06"; whole numbers keep a zero fraction.
template <typename Float> QString floatingText(Float value)
{
    // Fixed notation of the smallest and largest doubles runs to several hundred characters, which
    // this buffer holds.
    std::array<char, 400> buffer {};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (result.ec != std::errc())
        return QString::number(double(value), 'g', QLocale::FloatingPointShortest);
    QString text = QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
    // Infinity and NaN are written with letters, so they skip the added ".0" and stay as to_chars
    // wrote them.
    const bool isFinite = std::all_of(text.cbegin(), text.cend(),
        [](QChar c) { return c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('.'); });
    if (isFinite && !text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

// The bucket starts full, and refill time is counted from construction.
AnalyticsEmitThrottle::AnalyticsEmitThrottle(AnalyticsEmitThrottleOptions options, ClockFunction clock)
    : m_options(std::move(options))
    , m_clock(std::move(clock))
    , m_budgetTokens(m_options.budgetMax)
    , m_budgetLastRefill(m_clock())
{
}

QString AnalyticsEmitThrottle::valueText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QString::number(value.toULongLong());
    case QMetaType::Double:
        return floatingText(value.toDouble());
    case QMetaType::Float:
        return floatingText(value.toFloat());
    case QMetaType::QDateTime:
        // Converting to UTC first makes the same instant give the same key text in any time zone.
        return value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    case QMetaType::QUrl:
        return value.toUrl().toString(QUrl::FullyEncoded);
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        // QJsonObject keeps its keys sorted, so a QVariantHash yields the same text whatever its
        // iteration order.
        const QJsonValue json = QJsonValue::fromVariant(value);
        return QString::fromUtf8(json.isObject() ? QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact)
                                                 : QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    }
    default:
        break;
    }
    // Only types not listed above reach here: an invalid variant gives "null", otherwise its
    // string conversion or, failing that, its type name.
    if (!value.isValid())
        return QStringLiteral("null");
    if (value.canConvert<QString>())
        return value.toString();
    return QString::fromLatin1(value.typeName());
}

QString AnalyticsEmitThrottle::coalesceKey(const QString &event, const QVariantMap &properties) const
{
    QString key = event;
    for (const QString &name : m_options.coalesceDiscriminators) {
        const auto it = properties.constFind(name);
        if (it == properties.constEnd())
            continue;
        // Example: event "tap" with discriminators source and step and properties {step: 2} gives
        // "tap|step=2".
        key += QLatin1Char('|') + name + QLatin1Char('=') + valueText(*it);
    }
    return key;
}

bool AnalyticsEmitThrottle::allowEmit(const QString &event, const QVariantMap &properties)
{
    // These are admitted without building a key or taking the lock, so they spend no token and
    // never enter the key table.
    if (event.startsWith(QLatin1Char('$')))
        return true;
    if (m_options.neverDropEvents.contains(event))
        return true;

    const QString key = coalesceKey(event, properties);

    std::lock_guard lock(m_lock);
    const TimePoint now = m_clock();

    // A clock that went backwards neither refills nor moves the refill time.
    const double elapsed = secondsBetween(m_budgetLastRefill, now);
    if (elapsed > 0 && m_options.budgetRefill > 0) {
        // Example: with a 0.3 s refill, 0.9 s elapsed adds 3 tokens, capped at budgetMax. Tokens
        // are fractional, so short gaps accumulate. A refill of zero or less never refills.
        m_budgetTokens = std::min(m_options.budgetMax, m_budgetTokens + elapsed / m_options.budgetRefill);
        m_budgetLastRefill = now;
    }

    // A refused event leaves the key's time alone: identical events get through once per window,
    // measured from the last one admitted.
    const auto last = m_lastEmitByKey.constFind(key);
    if (last != m_lastEmitByKey.constEnd() && secondsBetween(*last, now) < m_options.coalesceWindow)
        return false;

    // A key still inside its window was refused above, before the budget was checked, so a
    // coalesced repeat never costs a token.
    if (m_budgetTokens < 1)
        return false;

    m_budgetTokens -= 1;
    m_lastEmitByKey.insert(key, now);

    // Pruning drops only keys whose window has passed, so the table can stay above the limit while
    // many keys are recent. The prune then runs again on each admission.
    if (m_lastEmitByKey.size() > maxTrackedKeys) {
        m_lastEmitByKey.removeIf(
            [&](const auto &entry) { return secondsBetween(entry.value(), now) >= m_options.coalesceWindow; });
    }
    return true;
}

int AnalyticsEmitThrottle::trackedKeyCount() const
{
    std::lock_guard lock(m_lock);
    return int(m_lastEmitByKey.size());
}

} // namespace trelvo
