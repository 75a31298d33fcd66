/*
 * Compares dotted version strings numerically. `components` splits each text at dots, drops empty
 * pieces and reads each piece as a signed 64-bit decimal through `component`. `compare` then walks
 * both lists in step, treating the shorter list as padded with zeros.
 */
#include "TrelvoAccount/client/Semver.h"

#include <QList>
#include <QStringList>

#include <limits>

namespace trelvo::Semver {

namespace {

/// Optional sign, then ASCII digits only, within 64 bits; anything else is 0.
qint64 component(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // A lone sign with no digits after it reads as 0.
    if (i == text.size())
        return 0;
    // Accumulate as a negative number so that the minimum of the range fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return 0;
        const int digit = c - u'0';
        // Checks, before multiplying, that value * 10 - digit stays at or above the 64-bit
        // minimum. A longer run of digits makes the whole component 0 instead of wrapping.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return 0;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The magnitude of the minimum fits only as a negative number, so an unsigned or
        // plus-signed text of that size has no positive form and reads as 0.
        if (value == std::numeric_limits<qint64>::min())
            return 0;
        return -value;
    }
    return value;
}

QList<qint64> components(const QString &version)
{
    QList<qint64> result;
    for (const QString &part : version.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        result.append(component(part));
    return result;
}

} // namespace

int compare(const QString &a, const QString &b)
{
    const auto left = components(a);
    const auto right = components(b);
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 l = i < left.size() ? left.at(i) : 0;
        const qint64 r = i < right.size() ? right.at(i) : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

} // namespace trelvo::Semver
