/*
 * Checks the table of dossiers built from a settings file: which sections become rows, in what
 * order, with which values and defaults, and what is said of those left out. The text goes through
 * LoadSettings, and the rows it yields are handed to Assign. Cycle settings, warnings and skipped
 * sections stay in the TSettings, so a test that needs them asks Table for a copy. Durations,
 * result texts and the estimated total are computed from the rows, while Insert and Locate are
 * tried on a table filled by hand.
 */
#include "DossierTable.h"
#include "LoadSettings.h"

#include <gtest/gtest.h>

namespace {

const TFormatSettings& Fr() {
    static const TFormatSettings fs = TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
    return fs;
}
const TFormatSettings& Us() {
    static const TFormatSettings fs =
        TFormatSettings::FromLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    return fs;
}

// Names in table order, so one comparison checks both which rows exist and how they are sorted.
QStringList Names(const TDossierTable& t) {
    QStringList n;
    for (const auto& r : t.Rows())
        n << r.DOSSIER;
    return n;
}

// The table as the settings file `ini` gives it.
TDossierTable Table(const QByteArray& ini, const TFormatSettings& fs, TSettings* settings = nullptr) {
    // The text is appended while [GENERAL] is still open: lines of `ini` before its first section
    // header are general settings, which the test of defaults relies on.
    const TSettings s = LoadSettings(
        TIniData::FromBytes("[GENERAL]\nFIN=06:00\nBACKUP_DIR=/b/<DOSSIER>\n" + ini), "/q.ini", fs);
    TDossierTable t;
    // The table is returned after `s` is gone, so its rows must hold values of their own.
    t.Assign(s.Rows());
    if (settings)
        *settings = s;
    return t;
}

} // namespace

TEST(FormatDuration, Examples) {
    // Under an hour the text is minutes and seconds, from 3600 on hours come first. Fractions are
    // cut, not rounded (59.9 gives 00:59), a negative gives zero, and whole days drop out: 90000 s
    // is 25 hours and shows as 01:00:00.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"},        {59.9, "00:59"},     {1000, "16:40"}, {3600, "01:00:00"},
        {86399, "23:59:59"}, {90000, "01:00:00"}, {3003, "50:03"}, {-0.5, "00:00"}};
    for (const auto& [secs, text] : cases)
        EXPECT_EQ(FormatDuration(secs), text) << secs;
}

TEST(DossierTable, CalculatedResult) {
    TDossierRow r;
    const std::pair<int, const char*> cases[] = {
        {0, "OK"}, {-1, "ERREUR -1"}, {7, "ERREUR 7"}, {-2147483647, "ERREUR -21"}}; // cut to its field
    for (const auto& [code, text] : cases) {
        // One row serves all the cases, so the text must follow LASTRESULT at each call. The last
        // case keeps the first ten characters of "ERREUR -2147483647".
        r.LASTRESULT = code;
        EXPECT_EQ(r.CAL_RESULT(), text);
    }
}

TEST(DossierTable, LoadsRowsInNameOrderWithDefaults) {
    TSettings s;
    // The first two keys belong to [GENERAL]. Alpha overrides both, 9 by 5 and 2 by 0, so a zero
    // in a dossier must count as a value given and not as a missing one.
    const TDossierTable t = Table("BACKUP_Compression_7Z=9\nBACKUP_WITH_OLD_IB=2\n"
                                  "[zeta]\nIBFILE=/z.gdb\n"
                                  "[Alpha]\nTAVOSERVICE=svc a\nIBFILE=/a.gdb\nBACKUP_Compression_7Z=5\n"
                                  "BACKUP_WITH_OLD_IB=0\nLAST=14/12/2026 21:05:03\nLASTRESULT=7\n"
                                  "TIME=1834,271\nLASTOK=13/12/2026 21:35:37\nLASTCOPIE=13/12/2026 21:40:02\n"
                                  "[beta]\nTIME=pas un nombre\nLASTRESULT=x\n"
                                  "[MAIL]\nURL=smtp://mx\n[Externe]\nDESTINATION=s3:b\n",
                                  Fr(), &s);
    EXPECT_EQ(Names(t), (QStringList{"Alpha", "beta", "zeta"})); // the program's own sections are no dossiers

    const TDossierRow& a = t.Rows()[0];
    EXPECT_EQ(a.TAVOSERVICE, "svc a");
    EXPECT_EQ(a.IBFILE, "/a.gdb");
    EXPECT_EQ(a.LAST, QDateTime(QDate(2026, 12, 14), QTime(21, 5, 3)));
    EXPECT_EQ(a.LASTOK, QDateTime(QDate(2026, 12, 13), QTime(21, 35, 37)));
    EXPECT_EQ(a.LASTCOPIE, QDateTime(QDate(2026, 12, 13), QTime(21, 40, 2)));
    EXPECT_EQ(a.CAL_RESULT(), "ERREUR 7"); // the last success still shows beside the failure
    // 1834.271 s is 30 minutes and 34 seconds, the fraction cut.
    EXPECT_EQ(a.CAL_TIME(), "30:34");
    EXPECT_EQ(s.Dossier("Alpha")->Cycle.BACKUP_Compression_7Z, 5);
    EXPECT_EQ(s.Dossier("Alpha")->Cycle.BACKUP_WITH_OLD_IB, 0);

    const TDossierRow& z = t.Rows()[2]; // only IBFILE: general values and history defaults
    EXPECT_FALSE(z.LAST.has_value());
    EXPECT_FALSE(z.LASTOK.has_value());
    EXPECT_FALSE(z.TIME.has_value());
    // Without a usable TIME the estimate is 1000 s, shown as 16:40, while the field itself stays
    // empty.
    EXPECT_EQ(z.CAL_TIME(), "16:40");
    // A dossier with no LASTRESULT starts at -1, so it shows as an error until a result is
    // recorded.
    EXPECT_EQ(z.CAL_RESULT(), "ERREUR -1");
    EXPECT_EQ(s.Dossier("zeta")->Cycle.BACKUP_Compression_7Z, 9);
    EXPECT_EQ(s.Dossier("zeta")->Cycle.BACKUP_WITH_OLD_IB, 2);
    EXPECT_FALSE(t.Rows()[1].TIME.has_value()); // not a number
    EXPECT_EQ(t.Rows()[1].LASTRESULT, -1);

    // The total counts one second more for each row: 1834.271 + 1000 + 1000 + 3 = 3837.271 s,
    // which is 01:03:57.
    EXPECT_EQ(EstimTotalText(t.EstimTotal()),
              QString::fromUtf8("Estimation du temps total nécessaire pour tous les B/R : ") + "01:03:57");
}

TEST(DossierTable, Totals) {
    const TDossierTable none = Table("", Fr());
    EXPECT_EQ(FormatDuration(none.EstimTotal()), "00:00");
    EXPECT_TRUE(none.Rows().empty());
    // Three dossiers without TIME: 3 x (1000 + 1) = 3003 s, or 50:03.
    EXPECT_EQ(FormatDuration(Table("[C]\nIBFILE=c\n[A]\n[B]\n", Fr()).EstimTotal()), "50:03");
}

// A lower-case "general" section is the general section for lookups and, not being exactly GENERAL,
// also a dossier.
TEST(DossierTable, LowerCaseGeneralIsAlsoADossier) {
    // Loaded directly and not through Table, which would put an exact [GENERAL] in front and
    // change the case.
    TDossierTable t;
    t.Assign(LoadSettings(TIniData::FromBytes("[general]\nFIN=06:00\n[D]\n"), "/q.ini", Fr()).Rows());
    EXPECT_EQ(Names(t), (QStringList{"D", "general"}));
}

// A value that cannot be read costs that value only; a section that cannot be used whole is skipped.
// Each is said once.
TEST(DossierTable, UnusableValuesAndSectionsAreSkippedAndSaid) {
    // One character over the limit; the name of 255 characters below is still accepted.
    const QString longName(256, QLatin1Char('L'));
    const QByteArray ini =
        "[B]\nTIME=12\n[C]\nLAST=hier\nLASTOK=01/02/2026 10:00:00\nTIME=vite\n[A]\n[b]\nTIME=99\n[" +
        longName.toUtf8() + "]\n[" + QString(255, QLatin1Char('M')).toUtf8() + "]\n";
    TSettings s;
    const TDossierTable t = Table(ini, Fr(), &s);
    EXPECT_EQ(Names(t), (QStringList{"A", "B", "C", QString(255, QLatin1Char('M'))}));
    const TDossierRow& c = t.Rows()[2];
    EXPECT_FALSE(c.LAST.has_value());
    // 1 February, read day first, and kept although LAST and TIME of the same section are refused.
    EXPECT_EQ(c.LASTOK, QDateTime(QDate(2026, 2, 1), QTime(10, 0)));
    EXPECT_FALSE(c.TIME.has_value());
    EXPECT_EQ(c.CAL_TIME(), "16:40");
    EXPECT_EQ(t.Rows()[1].TIME, 12); // [b] is not half-used: B keeps its own values
    // Values refused and sections skipped go to two separate lists. The sizes are asserted first
    // because the entries are then read by index.
    ASSERT_EQ(s.Warnings.size(), 2);
    EXPECT_EQ(s.Warnings[0], QString::fromUtf8("Fichier de paramètres /q.ini, [C] LAST ignoré : 'hier' ne "
                                               "correspond pas à une date et une heure correctes"));
    EXPECT_EQ(
        s.Warnings[1],
        QString::fromUtf8("Fichier de paramètres /q.ini, [C] TIME ignoré : 'vite' n'est pas un nombre"));
    ASSERT_EQ(s.SkippedSections.size(), 2);
    EXPECT_EQ(s.SkippedSections[0],
              QString::fromUtf8("Fichier de paramètres /q.ini : la section [b] répète la "
                                "section [B] (à la casse près) : ignorée"));
    // Only the start is compared, enough to tell that the section with the overlong name is the
    // one reported.
    EXPECT_TRUE(s.SkippedSections[1].startsWith("Fichier de paramètres /q.ini : le nom de dossier [LLLL"))
        << s.SkippedSections[1].toStdString();
}

// The day-first LASTOK written on the 13th or later must not stop the load under en-US.
TEST(DossierTable, LastOkReadsUnderMonthFirstLocale) {
    const QDateTime end(QDate(2026, 12, 14), QTime(21, 35, 37));
    const QDateTime launch(QDate(2026, 12, 14), QTime(21, 5, 3));
    // The two keys are written in different forms, LAST as 12/14/2026 9:05:03 PM and LASTOK as
    // 14/12/2026 21:35:37, and the load must read each in its own. [E] shows that the sections
    // after it are still loaded.
    const QByteArray ini = "[D]\nLAST=" + DateTimeToStr(launch, Us()).toUtf8() +
                           "\nLASTOK=" + DateTimeToFixedStr(end, Us()).toUtf8() + "\n[E]\n";
    const TDossierTable t = Table(ini, Us());
    ASSERT_EQ(t.Rows().size(), 2u);
    EXPECT_EQ(t.Rows()[0].LASTOK, end);
    EXPECT_EQ(t.Rows()[0].LAST, launch);
}

TEST(DossierTable, LocateAndInsertKeepOrder) {
    TDossierTable t;
    for (const char* n : {"b", "A", "c", "B"}) {
        TDossierRow r;
        r.DOSSIER = n;
        t.Insert(r);
    }
    // Sorted without regard to case first; between names equal that way the capital comes first,
    // so B lands before b although it was inserted last. Insert keeps both, where loading a
    // settings file would skip the second.
    EXPECT_EQ(Names(t), (QStringList{"A", "B", "b", "c"}));
    ASSERT_NE(t.Locate("c"), nullptr);
    EXPECT_EQ(t.Locate("C"), nullptr); // the key is exact
}
