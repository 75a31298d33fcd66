/*
 * Formats the gap between two times in the largest unit that fits at least once, and truncates the
 * count.
 */
#include "Quorvane/ui/RelativeTime.h"

#include <array>
#include <cstdlib>

namespace quorvane {

QString RelativeTime::abbreviated(const QDateTime &date, const QDateTime &now)
{
    struct Unit {
        qint64 seconds;
        const char *one;
        const char *many;
    };
    static constexpr std::array<Unit, 7> units { {
        { 365 * 86400, "yr.", "yr." },
        { 30 * 86400, "mo.", "mo." },
        { 7 * 86400, "wk.", "wk." },
        { 86400, "day", "days" },
        { 3600, "hr.", "hr." },
        { 60, "min.", "min." },
        { 1, "sec.", "sec." },
    } };
    const qint64 delta = date.secsTo(now);
    const qint64 magnitude = std::llabs(delta);
    const Unit *unit = &units.back();
    // Units run largest first. A 150-second gap first meets the minute, giving 150 / 60 = 2 and "2
    // min. ago". A gap under one second keeps the last unit and reads "0 sec. ago".
    for (const Unit &candidate : units) {
        if (magnitude >= candidate.seconds) {
            unit = &candidate;
            break;
        }
    }
    const qint64 count = magnitude / unit->seconds;
    const QString amount = QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? unit->one : unit->many));
    return delta >= 0 ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
}

} // namespace quorvane
