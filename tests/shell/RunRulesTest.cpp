/*
 * Checks the small rules around a run that need neither a database nor a window: the status texts,
 * the decision after an attempt, file names made from dossier names, and when a drill is due. Each
 * rule is called with plain values, and the current time is passed in where it matters.
 */
#include "RunRules.h"
#include "NextDossier.h"

#include <gtest/gtest.h>

TEST(RunRules, Texts) {
    EXPECT_EQ(
        DossierEnCoursText("D1", "/srv/D1/VELMORA.GDB", 5, 1),
        "Dossier : D1\r\nFichier : /srv/D1/VELMORA.GDB\r\nNiveau Compression : 5\r\nAvec Ancien IB : Oui");
    EXPECT_TRUE(DossierEnCoursText("D1", "x", 1, 2).endsWith("Avec Ancien IB : Non"));
    // The second number is taken from the first: 125 - 5 = 120 gives 02:00. With 10 and 12 the
    // difference is negative and is held at 00:00.
    EXPECT_EQ(EstimateTimeLeftText(125, 5), "Estimation du temps restant :  02:00");
    EXPECT_EQ(EstimateTimeLeftText(0, 0), "Estimation du temps restant :  00:00");
    EXPECT_EQ(EstimateTimeLeftText(10, 12), "Estimation du temps restant :  00:00");
    // Code 0 means success and drops the message passed with it; the other code shows its message
    // after the error prefix.
    EXPECT_EQ(ResultStatusText(0, "ignored"), QString::fromUtf8("OK : Terminé"));
    EXPECT_EQ(ResultStatusText(7, "Erreur lors de la restauration."),
              "Erreur : Erreur lors de la restauration.");
    const auto fr = TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
    // Three decimals with the separator of the given format, and no thousands separator: 1834.2714
    // becomes 1834,271.
    EXPECT_EQ(ElapsedStatusText(1834.2714, fr), "1834,271");
    EXPECT_EQ(ElapsedStatusText(0.5, TFormatSettings::FromLocale(QLocale::c())), "0.500");
}

// Suspension matters when a real dossier comes next. With CestTout in automatic mode the program
// closes whether suspended or not.
TEST(RunRules, WhatFollowsAnAttempt) {
    using D = TChainDecision;
    const QString tout = NextDossierAnswer::CestTout, hors = NextDossierAnswer::HorsPlageHoraire;
    struct Case {
        bool suspended;
        QString answer;
        bool isDossier, autoMode;
        D expected;
    } cases[] = {
        {false, "B", true, true, D::Chain},
        {true, "B", true, true, D::EndChain},       // suspended: the chain stops
        {false, "GONE", false, false, D::EndChain}, // no such row
        {false, "", false, true, D::EndChain},      // all done, afternoon: the program stays
        {false, hors, false, true, D::EndChain},
        {false, tout, false, true, D::EndChainAndClose},
        {true, tout, false, true, D::EndChainAndClose},
        {false, tout, false, false, D::EndChain}, // by hand the window stays
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecideAfterAttempt(c.suspended, c.answer, c.isDossier, c.autoMode), c.expected)
            << c.answer.toStdString();
}

// Separators and the colon become underscores, and so does a leading dot. In "../../etc" the first
// dot and both slashes change, giving "_._.._etc"; the inner dots stay, as no separator is left
// around them. An empty name still yields a usable one.
TEST(RunRules, SafeFileName) {
    EXPECT_EQ(SafeFileName("DOSS 1"), "DOSS 1");
    EXPECT_EQ(SafeFileName("../../etc"), "_._.._etc");
    EXPECT_EQ(SafeFileName("a/b\\c:d"), "a_b_c_d");
    EXPECT_EQ(SafeFileName(""), "_");
}

// A drill follows a good night once its period has passed since the last one, or when none ran yet.
TEST(RunRules, DrillDue) {
    // A period of 0 turns drills off, even when none ever ran. With 30, the thirtieth day itself
    // is already due.
    const QDateTime now(QDate(2026, 12, 17), QTime(22, 0));
    EXPECT_FALSE(DrillDue(0, std::nullopt, now));
    EXPECT_TRUE(DrillDue(30, std::nullopt, now));
    EXPECT_FALSE(DrillDue(30, now.addDays(-29), now));
    EXPECT_TRUE(DrillDue(30, now.addDays(-30), now));
}
