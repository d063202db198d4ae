/*
 * Checks that times, dates and numbers written as text under a locale's settings read back to the
 * same value, and pins exact texts and French error messages. French and US English settings serve
 * the detailed cases, as they differ in day order, decimal sign and clock; later tests walk a
 * longer list of locales over one shared set of moments. Two date readers are set against each
 * other: StrToDateTime follows the regional order, while FixedStrToDateTime also takes the
 * day-first form and what the History functions write.
 */
#include "RegionalFormats.h"
#include "Exception.h"

#include <gtest/gtest.h>

namespace {

// Built on the first call and kept until the program ends, so the case tables below may store its
// address.
const TFormatSettings& Fr() {
    static const TFormatSettings fs = TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
    return fs;
}
const TFormatSettings& Us() {
    static const TFormatSettings fs =
        TFormatSettings::FromLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    return fs;
}

// Turns a throw into text that can be compared. When nothing is thrown the marker below comes
// back, so a missing error shows up as a plain mismatch; an exception of another type passes
// through and fails the test.
QString ErrorOf(auto&& f) {
    try {
        f();
    } catch (const EConvertError& e) {
        return e.Message();
    }
    return "<no error>";
}

} // namespace

TEST(RegionalFormats, TimesOfDay) {
    struct Case {
        const TFormatSettings* fs;
        const char* text;
        int expectedMs; // -1: not a time
    } cases[] = {
        {&Fr(), "0", 0},
        {&Fr(), "20", 20 * 3600000},
        {&Fr(), "20:30", (20 * 60 + 30) * 60000},
        {&Fr(), " 06:00:07 ", (6 * 3600 + 7) * 1000},
        {&Fr(), "06:00:07:250", (6 * 3600 + 7) * 1000 + 250},
        {&Us(), "8:00 PM", 20 * 3600000},
        {&Us(), "12:00:00 AM", 0},
        {&Us(), "12:15 pm", (12 * 60 + 15) * 60000},
        {&Fr(), "24:00", -1},
        {&Fr(), "10:60", -1},
        {&Fr(), "", -1},
        {&Fr(), "abc", -1},
        {&Fr(), "10h30", -1},
        {&Us(), "13:00 PM", -1},
    };
    for (const Case& c : cases) {
        if (c.expectedMs < 0) {
            // The message quotes the text exactly as given, so the empty case expects '' in it.
            EXPECT_EQ(ErrorOf([&] { StrToTime(c.text, *c.fs); }),
                      QStringLiteral("'%1' n'est pas une heure correcte").arg(c.text));
        } else {
            // A time is a fraction of a day: 20:30 is 73800000 ms, and 73800000 / 86400000 is
            // about 0.854. The comparison is exact, so StrToTime must arrive at the very same
            // double as this division.
            EXPECT_EQ(StrToTime(c.text, *c.fs), c.expectedMs / 86400000.0) << c.text;
        }
    }
    // Three quarters of a day is 18 hours: two-digit hours on the French 24-hour clock, an
    // unpadded 6 with PM on the US one.
    EXPECT_EQ(TimeToStr(0.75, Fr()), "18:00:00");
    EXPECT_EQ(TimeToStr(0.75, Us()), "6:00:00 PM");
}

TEST(RegionalFormats, DateTimesRoundTripUnderBothLocales) {
    const QDateTime values[] = {
        QDateTime(QDate(2026, 12, 14), QTime(21, 5, 3)),
        QDateTime(QDate(2026, 1, 13), QTime(0, 0, 1)),
        QDateTime(QDate(1999, 2, 28), QTime(23, 59, 59)),
    };
    for (const TFormatSettings* fs : {&Fr(), &Us()}) {
        for (const QDateTime& v : values) {
            const QString text = DateTimeToStr(v, *fs);
            // Each value goes through both pairs of functions, the regional one here and the
            // day-first one below; a text must be read by the reader that matches its writer.
            EXPECT_EQ(StrToDateTime(text, *fs), v) << text.toStdString();
            EXPECT_EQ(FixedStrToDateTime(DateTimeToFixedStr(v, *fs), *fs), v);
        }
    }
    EXPECT_EQ(DateTimeToStr(QDateTime(QDate(2026, 12, 14), QTime(21, 5, 3)), Fr()), "14/12/2026 21:05:03");
    // Four-digit year although the en-US short format has two; midnight is written as the date alone.
    EXPECT_EQ(DateTimeToStr(QDateTime(QDate(2026, 12, 14), QTime(21, 5, 3)), Us()), "12/14/2026 9:05:03 PM");
    EXPECT_EQ(DateTimeToStr(QDateTime(QDate(2026, 12, 14), QTime(0, 0)), Fr()), "14/12/2026");
    // A date without a time reads as midnight, which is what makes the shortened midnight text
    // lossless.
    EXPECT_EQ(StrToDateTime("14/12/2026", Fr()), QDateTime(QDate(2026, 12, 14), QTime(0, 0)));
    // 4 March comes out as 04/03 even under US settings, on a 24-hour clock and with every part
    // padded to two digits.
    EXPECT_EQ(DateTimeToFixedStr(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)), Us()), "04/03/2026 05:06:07");
}

// Without regional settings (LANG unset on a server) the date still reads back.
TEST(RegionalFormats, CLocaleDatesReadBack) {
    // The C locale's own date form must survive both pairs as well, the regional one included.
    const TFormatSettings c = TFormatSettings::FromLocale(QLocale::c());
    const QDateTime v(QDate(2026, 12, 16), QTime(23, 56, 14));
    EXPECT_EQ(StrToDateTime(DateTimeToStr(v, c), c), v);
    EXPECT_EQ(FixedStrToDateTime(DateTimeToFixedStr(v, c), c), v);
}

TEST(RegionalFormats, DateTimeErrors) {
    // In turn: a day that February lacks, an hour past 23, a word, dashes where the French form
    // has slashes, and 14 as a month. The last shows that the regional reader does not fall back
    // to month-first order.
    for (const char* text : {"31/02/2026", "14/12/2026 25:00", "hier", "14-12-2026", "12/14/2026"}) {
        EXPECT_EQ(ErrorOf([&] { StrToDateTime(text, Fr()); }),
                  QStringLiteral("'%1' ne correspond pas à une date et une heure correctes").arg(text));
    }
}

// LASTOK is written day first whatever the locale; read month-first it would fail from the 13th on.
TEST(RegionalFormats, FixedPatternReadsBackUnderMonthFirstLocale) {
    const QDateTime v(QDate(2026, 12, 14), QTime(21, 35, 37));
    const QString text = DateTimeToFixedStr(v, Us());
    EXPECT_EQ(text, "14/12/2026 21:35:37");
    // Under US order 14 stands where the month belongs, so the regional reader must throw; only
    // the next call can recover the value.
    EXPECT_THROW(StrToDateTime(text, Us()), EConvertError);
    EXPECT_EQ(FixedStrToDateTime(text, Us()), v);
    // A value an administrator typed the regional way still reads.
    EXPECT_EQ(FixedStrToDateTime("12/14/2026 9:35:37 PM", Us()), v);
}

TEST(RegionalFormats, NumbersAndSeconds) {
    EXPECT_EQ(FloatToStr(1834.271, Fr()), "1834,271");
    EXPECT_EQ(FloatToStr(1834.271, Us()), "1834.271");
    EXPECT_EQ(FloatToStr(1000, Fr()), "1000");
    // The sum is 0.30000000000000004 as a double; the text is rounded to fewer digits, so that
    // tail does not show.
    EXPECT_EQ(FloatToStr(0.1 + 0.2, Fr()), "0,3");
    EXPECT_EQ(StrToFloatDef("1834,271", 0, Fr()), 1834.271);
    EXPECT_EQ(StrToFloatDef("1834.271", 1000, Fr()), 1834.271); // written under a point locale
    // A grouping point together with a decimal comma is refused whole and gives the default, not
    // 1.834 or 1834.271.
    EXPECT_EQ(StrToFloatDef("1.834,271", 1000, Fr()), 1000);
    EXPECT_EQ(StrToFloatDef("abc", 1000, Fr()), 1000);
    EXPECT_EQ(StrToFloatDef("", 0, Fr()), 0);
    EXPECT_EQ(StrToFloatDef("inf", 7, Us()), 7);
    // Plain numbers and those only Qt's parser reads give what it gives.
    for (const char* text : {"-0.5", "12", " 12 ", "12.", ".5", "1e3", "1-2", "--1", "-", "."}) {
        bool ok = false;
        const double qt = QString::fromLatin1(text).toDouble(&ok);
        // When Qt refuses the text the default is expected. None of the texts means 7, so a
        // default cannot pass for a parsed number.
        EXPECT_EQ(StrToFloatDef(text, 7, Us()), ok ? qt : 7) << text;
    }
    EXPECT_EQ(StrToIntDef("-12", 3), -12);
    EXPECT_EQ(StrToIntDef("12a", 3), 3);
    EXPECT_EQ(StrToIntDef("", -1), -1);
    // Too large for a 32-bit integer, whose top is 2147483647: the default comes back, not a
    // wrapped or clipped number.
    EXPECT_EQ(StrToIntDef("99999999999", 3), 3);
}

namespace {

// QLocale falls back to C for a name it does not know, so a misspelt entry would test C again
// without failing.
const char* const Locales[] = {"C",     "fr_FR", "fr_BE", "fr_CA", "fr_CH", "de_DE",
                               "en_US", "en_GB", "hu_HU", "ko_KR", "bg_BG"};

// Midnight (the date alone), a day that could be a month, an afternoon.
const QDateTime Moments[] = {
    QDateTime(QDate(2026, 12, 17), QTime(1, 33, 55)),
    QDateTime(QDate(2026, 5, 12), QTime(0, 0)),
    QDateTime(QDate(2027, 1, 5), QTime(23, 59, 59)),
    QDateTime(QDate(2026, 3, 4), QTime(12, 0, 1)),
};

} // namespace

// Under every locale the window settings parse and the history the program writes reads back as written.
TEST(RegionalFormats, WhatIsWrittenReadsBackUnderEveryLocale) {
    for (const char* name : Locales) {
        const TFormatSettings fs = TFormatSettings::FromLocale(QLocale(QString::fromLatin1(name)));
        // The 24-hour form with colons must be read even where the locale's own clock has 12
        // hours, since the settings file uses it everywhere.
        EXPECT_EQ(StrToTime("20:00", fs), 20.0 / 24) << name;
        EXPECT_EQ(StrToTime("06:00:30", fs), (6 * 3600 + 30) / 86400.0) << name;
        EXPECT_EQ(StrToTime(TimeToStr(20.0 / 24, fs), fs), 20.0 / 24)
            << name << " " << TimeToStr(20.0 / 24, fs).toStdString();
        for (const QDateTime& moment : Moments) {
            const QString last = HistoryDateTimeToStr(moment, fs);
            const QString lastOk = HistoryDateTimeToFixedStr(moment, fs);
            // Both texts go to the same reader. Comparing the value matters: 12 May read in the
            // wrong order gives 5 December, a valid date that raises no error.
            EXPECT_EQ(FixedStrToDateTime(last, fs), moment) << name << " LAST=" << last.toStdString();
            EXPECT_EQ(FixedStrToDateTime(lastOk, fs), moment) << name << " LASTOK=" << lastOk.toStdString();
        }
        EXPECT_EQ(StrToFloatDef(FloatToStr(1834.271, fs), 0, fs), 1834.271) << name;
    }
    // The regional form is kept where it reads back.
    const TFormatSettings fr = TFormatSettings::FromLocale(QLocale("fr_FR"));
    EXPECT_EQ(HistoryDateTimeToStr(Moments[0], fr), "17/12/2026 01:33:55");
    // 12 May at midnight: day first, and the time dropped as in the regional form.
    EXPECT_EQ(HistoryDateTimeToStr(Moments[1], fr), "12/05/2026");
}

// History written by a run under C (cron, LANG unset) loads under the administrator's locale.
TEST(RegionalFormats, HistoryWrittenUnderCReadsUnderOtherLocales) {
    // Here writer and reader differ: the text is made with c and read with fs, so it must make
    // sense without knowing which locale wrote it.
    const TFormatSettings c = TFormatSettings::FromLocale(QLocale::c());
    for (const char* name : {"fr_FR", "en_US"}) {
        const TFormatSettings fs = TFormatSettings::FromLocale(QLocale(QString::fromLatin1(name)));
        for (const QDateTime& moment : Moments) {
            EXPECT_EQ(FixedStrToDateTime(HistoryDateTimeToStr(moment, c), fs), moment) << name;
            EXPECT_EQ(FixedStrToDateTime(HistoryDateTimeToFixedStr(moment, c), fs), moment) << name;
        }
        // The C text has a decimal point, which the reader must accept under fr_FR too, where the
        // decimal sign is a comma.
        EXPECT_EQ(StrToFloatDef(FloatToStr(1834.271, c), 0, fs), 1834.271) << name;
    }
    // ISO 8601 is understood everywhere.
    EXPECT_EQ(FixedStrToDateTime("2026-12-17T01:33:55", TFormatSettings::FromLocale(QLocale("de_DE"))),
              Moments[0]);
}
