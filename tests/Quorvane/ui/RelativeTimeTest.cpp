/*
 * Checks the abbreviated relative-time text. The count is given in the largest whole unit, rounded
 * down, and future times are phrased with "in".
 */
#include "Quorvane/ui/RelativeTime.h"

#include <gtest/gtest.h>

using namespace quorvane;

TEST(RelativeTime, CountsInTheLargestWholeUnit)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // Each unit turns over exactly at its threshold. 59 seconds stays in seconds, 60 gives 1 min.,
    // and 86399 seconds still reads 23 hr.
    const struct {
        qint64 secondsAgo;
        const char *text;
    } rows[] = {
        { 0, "0 sec. ago" },
        { 1, "1 sec. ago" },
        { 59, "59 sec. ago" },
        { 60, "1 min. ago" },
        { 3599, "59 min. ago" },
        { 3600, "1 hr. ago" },
        { 86399, "23 hr. ago" },
        { 86400, "1 day ago" },
        { 2 * 86400 + 5, "2 days ago" },
        { 7 * 86400, "1 wk. ago" },
        { 45 * 86400, "1 mo. ago" },
        { 800 * 86400, "2 yr. ago" },
        { -120, "in 2 min." },
    };
    for (const auto &row : rows)
        EXPECT_EQ(RelativeTime::abbreviated(now.addSecs(-row.secondsAgo), now), QLatin1String(row.text))
            << row.secondsAgo;
}
