/*
 * Checks that dates written without a full year are completed from Clock's current date. A
 * MockClock set through Clock::setInstance plays today; as that instance is shared, it must be
 * reset with nullptr, or later tests would run in the mock's year.
 */
#include "MockClock.h"
#include "RegionalFormats.h"

#include <gtest/gtest.h>

namespace {

class ClockAt : public ::testing::Test {
protected:
    void At(int year) {
        Clock::setInstance(std::make_unique<MockClock>(QDateTime(QDate(year, 6, 15), QTime(12, 0))));
    }
    void TearDown() override { Clock::setInstance(nullptr); }
    QDate DateOf(const QString& text) { return StrToDateTime(text, fr).date(); }

    const TFormatSettings fr = TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
};

} // namespace

TEST_F(ClockAt, TwoDigitYearsFallWithinFiftyYearsOfToday) {
    // The window runs from 50 years back to 49 ahead: in 2026, "75" gives 2075 but "76" gives
    // 1976, since 2076 would be 50 ahead. In 2090, "30" passes into the next century as 2130.
    struct Case {
        int today;
        const char* text;
        int year;
    } cases[] = {
        {2026, "01/02/26", 2026}, {2026, "01/02/75", 2075}, {2026, "01/02/76", 1976},
        {2026, "01/02/00", 2000}, {2090, "01/02/30", 2130}, {2090, "01/02/40", 2040},
        {1999, "01/02/99", 1999}, {1999, "01/02/48", 2048}, {1999, "01/02/49", 1949},
    };
    for (const Case& c : cases) {
        At(c.today);
        EXPECT_EQ(DateOf(c.text), QDate(c.year, 2, 1)) << c.today << " " << c.text;
    }
}

TEST_F(ClockAt, MissingYearIsThisYear) {
    At(2031);
    EXPECT_EQ(DateOf("17/12"), QDate(2031, 12, 17));
    At(1999);
    EXPECT_EQ(StrToDateTime("17/12 08:30:00", fr), QDateTime(QDate(1999, 12, 17), QTime(8, 30)));
}

TEST(Clock, SystemClockIsBackWhenReset) {
    Clock::setInstance(std::make_unique<MockClock>(QDateTime(QDate(2001, 1, 1), QTime(0, 0))));
    EXPECT_EQ(Clock::currentDate(), QDate(2001, 1, 1));
    Clock::setInstance(nullptr);
    // The two clocks are read one after the other, so a second may turn between them.
    EXPECT_LE(qAbs(Clock::currentDateTime().secsTo(QDateTime::currentDateTime())), 1);
}
