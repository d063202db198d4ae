#include "ArchiveRetention.h"
#include "NightWindow.h"
#include "RegionalFormats.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

QDateTime At(const char* t) {
    return QDateTime::fromString(QString::fromLatin1(t), Qt::ISODate);
}

// A window of the nights from `debut` to `fin`, "hh:mm".
TNightWindow Window(const char* debut, const char* fin) {
    const auto day = [](const char* t) {
        return TimeOfDay(QTime::fromString(QString::fromLatin1(t), "hh:mm"));
    };
    return {day(debut), day(fin)};
}

} // namespace

// When a point falls due, and when the points that count are late: never inside the nightly window, and out
// of it counted from the later of the newest point and the window's close.
TEST(PointSchedule, DueAndLate) {
    const TNightWindow night = Window("20:00", "06:00");
    const struct {
        const char* name;
        int minutes;
        const char* last; // empty: none yet
        const char* now;
        bool due, late;
    } cases[] = {
        {"off", 0, "", "2026-12-17T10:00:00", false, false},
        {"none yet, the day under way", 15, "", "2026-12-17T10:00:00", true, true},
        {"none yet, just after the night", 15, "", "2026-12-17T06:10:00", true, false},
        {"inside the night", 15, "2026-12-17T19:50:00", "2026-12-17T23:00:00", false, false},
        {"inside the night, past midnight", 15, "2026-12-16T19:50:00", "2026-12-17T05:59:00", false, false},
        {"yesterday evening's, the night just over", 15, "2026-12-16T19:50:00", "2026-12-17T06:20:00", true,
         false},
        {"yesterday evening's, well into the morning", 15, "2026-12-16T19:50:00", "2026-12-17T06:31:00", true,
         true},
        {"taken a minute ago", 15, "2026-12-17T09:59:00", "2026-12-17T10:00:00", false, false},
        // The timer may come a little early.
        {"the timer early", 15, "2026-12-17T09:46:00", "2026-12-17T10:00:00", true, false},
        {"twice the period", 15, "2026-12-17T09:29:00", "2026-12-17T10:00:00", true, true},
        {"an hour, half gone", 60, "2026-12-17T09:30:00", "2026-12-17T10:00:00", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QDateTime> last = *c.last ? std::optional(At(c.last)) : std::nullopt;
        EXPECT_EQ(PointDue(c.minutes, last, night, At(c.now)), c.due);
        EXPECT_EQ(PointLate(c.minutes, last, night, At(c.now)), c.late);
    }
    // The same time for both ends: the window never closes, no point is ever due.
    EXPECT_FALSE(PointDue(15, std::nullopt, Window("00:00", "00:00"), At("2026-12-17T10:00:00")));
    // A window within the day.
    EXPECT_TRUE(PointDue(15, std::nullopt, Window("01:00", "05:00"), At("2026-12-17T00:30:00")));
    EXPECT_FALSE(PointDue(15, std::nullopt, Window("01:00", "05:00"), At("2026-12-17T03:00:00")));
}

// Points are kept for their days, the newest whatever its age, and the full point of every kept change
// point, which restores nothing without it.
TEST(PointSchedule, KeptWithTheFullPointsTheyNeed) {
    const QDateTime now = At("2026-12-17T10:00:00");
    const std::vector<TPointTime> points = {
        {At("2026-12-08T07:00:00"), {}}, // full, old, its changes old too
        {At("2026-12-08T08:00:00"), At("2026-12-08T07:00:00")},
        {At("2026-12-09T07:00:00"), {}}, // full, old, a change of it still young
        {At("2026-12-10T12:00:00"), At("2026-12-09T07:00:00")},
        {At("2026-12-16T07:00:00"), {}},
        {At("2026-12-16T09:00:00"), At("2026-12-16T07:00:00")},
        {At("2026-12-18T07:00:00"), {}}, // after today: a clock that ran ahead
    };
    const std::vector<unsigned> kept = RetainPoints(now, points, 7);
    ASSERT_EQ(kept.size(), points.size());
    EXPECT_EQ(kept[0], unsigned(KeptNot));
    EXPECT_EQ(kept[1], unsigned(KeptNot));
    EXPECT_EQ(kept[2], unsigned(KeptAsBase));
    EXPECT_EQ(kept[3], unsigned(KeptAsPoint));
    EXPECT_EQ(kept[4], unsigned(KeptAsPoint | KeptAsBase));
    EXPECT_EQ(kept[5], unsigned(KeptAsPoint));
    EXPECT_EQ(kept[6], unsigned(KeptAfterToday | KeptAsNewest));
    // All old: the newest stays, with its full point.
    const std::vector<unsigned> old =
        RetainPoints(now.addDays(30), std::vector<TPointTime>(points.begin(), points.begin() + 2), 7);
    EXPECT_EQ(old, (std::vector<unsigned>{KeptAsBase, KeptAsNewest}));
}
