/*
 * Checks which archives RetainArchives keeps for a given moment, list of archive dates, count and
 * set of rules by day, week and month. The result is read as one mask per archive, at the same
 * index as its date, where KeptNot marks an archive that goes. Helpers turn dates and masks into
 * lists of ISO text, so a failed comparison shows the very dates that differ. The case tables fix
 * `now` themselves, so their expected lists hold on whatever day the tests run.
 */
#include "ArchiveRetention.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// One archive each evening at 20:00 from `first` to `last`, oldest first.
std::vector<QDateTime> Nightly(const QString& first, const QString& last) {
    std::vector<QDateTime> nights;
    // Both ends are included.
    for (QDate d = QDate::fromString(first, Qt::ISODate); d <= QDate::fromString(last, Qt::ISODate);
         d = d.addDays(1))
        nights.emplace_back(d, QTime(20, 0));
    return nights;
}

// Keeps the order given and sorts nothing, which the test by count depends on.
std::vector<QDateTime> At(const QStringList& times) {
    std::vector<QDateTime> dates;
    for (const QString& t : times)
        dates.push_back(QDateTime::fromString(t, Qt::ISODate));
    return dates;
}

// The dates of the archives kept, "yyyy-MM-dd" (with the time when `withTime`), oldest first.
QStringList Kept(const std::vector<QDateTime>& archives, const std::vector<unsigned>& kept, bool withTime) {
    QStringList dates;
    // Masks and dates are paired by index and kept[i] has no bounds check, so `kept` needs at
    // least as many entries as `archives`. The ISO text is cut to 10 characters for "2026-12-17",
    // or 19 for "2026-12-17T20:00:00".
    for (size_t i = 0; i < archives.size(); ++i)
        if (kept[i] != KeptNot)
            dates << archives[i].toString(Qt::ISODate).left(withTime ? 19 : 10);
    return dates;
}

QStringList Days(const QString& first, const QString& last) {
    QStringList days;
    for (const QDateTime& d : Nightly(first, last))
        days << d.date().toString(Qt::ISODate);
    return days;
}

} // namespace

// A year and more of nights (from 1 November 2025), pruned on Thursday 17 December 2026 at 21:00.
TEST(ArchiveRetention, NewestOfEachDayWeekAndMonthOverFourHundredNights) {
    const QDateTime now(QDate(2026, 12, 17), QTime(21, 0));
    const std::vector<QDateTime> nights = Nightly("2025-11-01", "2026-12-17");
    // 61 nights in 2025 and 351 in 2026 make 412.
    ASSERT_GT(nights.size(), 400u);
    const QStringList monthEnds2026{"2026-01-31", "2026-02-28", "2026-03-31", "2026-04-30",
                                    "2026-05-31", "2026-06-30", "2026-07-31", "2026-08-31",
                                    "2026-09-30", "2026-10-31", "2026-11-30"};
    // The worked example is a union in which a night kept by several rules appears once. JOURS =
    // 14 gives 4 to 17 December; SEMAINES = 9 gives the 17th, then the eight Sundays from 13
    // December back to 25 October; MOIS = 12 gives the 17th, then the month-ends from November
    // back to January. Together that is 9 + 8 + 14 = 31 dates.
    struct Case {
        const char* name;
        TRetention rules;
        QStringList kept;
    } cases[] = {
        {"three days", {.JOURS = 3}, {"2026-12-15", "2026-12-16", "2026-12-17"}},
        // This week's newest (Thursday), then last week's Sunday.
        {"two weeks", {.SEMAINES = 2}, {"2026-12-13", "2026-12-17"}},
        {"three months", {.MOIS = 3}, {"2026-10-31", "2026-11-30", "2026-12-17"}},
        {"fourteen months reach back into 2025",
         {.MOIS = 14},
         QStringList{"2025-11-30", "2025-12-31"} + monthEnds2026 + QStringList{"2026-12-17"}},
        // Two weeks of nights, two months of Sundays, a year of month-ends.
        {"the worked example",
         {.JOURS = 14, .SEMAINES = 9, .MOIS = 12},
         monthEnds2026.mid(0, 9) +
             QStringList{"2026-10-25", "2026-10-31", "2026-11-01", "2026-11-08", "2026-11-15", "2026-11-22",
                         "2026-11-29", "2026-11-30"} +
             Days("2026-12-04", "2026-12-17")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count of 3 adds nothing once a rule by age is set: "two weeks" expects two dates,
        // not three.
        EXPECT_EQ(Kept(nights, RetainArchives(now, nights, 3, c.rules), false), c.kept);
    }
}

// Rules count calendar periods, not archives. With JOURS = 7 on 17 December the days run from the
// 11th, so the archive of the 10th goes even though only two remain. With SEMAINES = 2 on 2
// January 2027 the weeks begin on 28 and 21 December, so 20 December falls out. Archives dated
// after today don't use up a period: the 17th is still kept beside both from 2031.
TEST(ArchiveRetention, GapsSameDayYearBoundaryAndTheNewest) {
    struct Case {
        const char* name;
        QString now;
        TRetention rules;
        QStringList archives;
        QStringList kept;
    } cases[] = {
        {"nights missed: only the days that have one",
         "2026-12-17T21:00:00",
         {.JOURS = 7},
         {"2026-12-01T20:00:00", "2026-12-10T20:00:00", "2026-12-12T20:00:00", "2026-12-17T20:00:00"},
         {"2026-12-12T20:00:00", "2026-12-17T20:00:00"}},
        {"two archives in a day: the later one",
         "2026-12-17T21:00:00",
         {.JOURS = 2},
         {"2026-12-16T08:00:00", "2026-12-16T20:00:00", "2026-12-17T20:00:00"},
         {"2026-12-16T20:00:00", "2026-12-17T20:00:00"}},
        // 28 December 2026 to 3 January 2027 is week 53 of 2026: the 31st and the 2nd share it.
        {"ISO week across the new year",
         "2027-01-02T21:00:00",
         {.SEMAINES = 2},
         {"2026-12-20T20:00:00", "2026-12-27T20:00:00", "2026-12-31T20:00:00", "2027-01-02T20:00:00"},
         {"2026-12-27T20:00:00", "2027-01-02T20:00:00"}},
        {"nothing recent: the newest stays all the same",
         "2026-12-17T21:00:00",
         {.JOURS = 2, .SEMAINES = 1},
         {"2026-11-01T20:00:00", "2026-11-02T20:00:00"},
         {"2026-11-02T20:00:00"}},
        {"a clock set back: the archives dated after today stay",
         "2026-12-17T21:00:00",
         {.JOURS = 1},
         {"2026-12-16T20:00:00", "2026-12-17T20:00:00", "2031-01-05T20:00:00", "2031-01-06T20:00:00"},
         {"2026-12-17T20:00:00", "2031-01-05T20:00:00", "2031-01-06T20:00:00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QDateTime> archives = At(c.archives);
        // Times are needed here: by date alone, the two archives of 16 December would look the
        // same.
        EXPECT_EQ(Kept(archives,
                       RetainArchives(QDateTime::fromString(c.now, Qt::ISODate), archives, 3, c.rules), true),
                  c.kept);
    }
}

// Without a rule by age, the count alone decides, in the order given (the listing's), whatever the dates.
TEST(ArchiveRetention, WithoutRulesTheNewestByCount) {
    const std::vector<QDateTime> archives =
        At({"2026-12-13T20:00:00", "2026-12-17T20:00:00", "2026-12-14T20:00:00", "2026-12-15T20:00:00",
            "2026-12-16T20:00:00"});
    const std::vector<unsigned> kept =
        RetainArchives(QDateTime(QDate(2026, 12, 17), QTime(21, 0)), archives, 3, {});
    // The 17th, second in the list, goes although its date is the latest; the last three positions
    // stay. The masks are compared whole, so no other reason may be set beside KeptByCount.
    EXPECT_EQ(kept, (std::vector<unsigned>{KeptNot, KeptNot, KeptByCount, KeptByCount, KeptByCount}));
    // Keeping the newest whatever its age must also cope with a list that has none.
    EXPECT_TRUE(RetainArchives(QDateTime::currentDateTime(), {}, 3, {.JOURS = 1}).empty());
}

TEST(ArchiveRetention, KeptByTextNamesEachRule) {
    EXPECT_EQ(KeptByText(KeptByDay | KeptByMonth), QStringLiteral("jour, mois"));
    EXPECT_EQ(KeptByText(KeptByWeek), QStringLiteral("semaine"));
    EXPECT_EQ(KeptByText(KeptNot), QString::fromUtf8("supprimée à la prochaine purge"));
    EXPECT_EQ(KeptByText(KeptAsNewest), QString::fromUtf8("la plus récente"));
    EXPECT_EQ(KeptByText(KeptAsNewest | KeptAfterToday),
              QString::fromUtf8("la plus récente, datée après aujourd'hui"));
}
