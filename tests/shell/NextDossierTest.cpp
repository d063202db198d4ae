/*
 * Pins down which dossier is picked for a given instant, and the label shown for the answer. The
 * instant is passed in, so no case depends on the real clock. An answer is a dossier name, an
 * empty text or one of two special values, and the label test feeds those same kinds of answer to
 * the text function.
 */
#include "NextDossier.h"

#include <gtest/gtest.h>

namespace {

// Window ends are given in the form TimeOfDay returns, so the tests build them from readable clock
// times instead of raw fractions.
double At(int h, int m = 0, int s = 0) {
    return TimeOfDay(QTime(h, m, s));
}

const QDate Today(2026, 12, 16);
QDateTime Now(int h, int m = 0, int s = 0) {
    return QDateTime(Today, QTime(h, m, s));
}
QDateTime Yesterday(int h, int m = 0, int s = 0) {
    return QDateTime(Today.addDays(-1), QTime(h, m, s));
}

// Sets just the name and the last attempt. Leaving out the second argument means the dossier was
// never attempted.
TDossierRow Row(const char* name, std::optional<QDateTime> last = std::nullopt) {
    TDossierRow r;
    r.DOSSIER = name;
    r.LAST = last;
    return r;
}

const QString Hors = NextDossierAnswer::HorsPlageHoraire;
const QString Tout = NextDossierAnswer::CestTout;

} // namespace

TEST(NextDossier, Window) {
    // A single dossier never attempted is due at once, so the window alone decides each case.
    const std::vector<TDossierRow> rows{Row("A")};
    struct Case {
        double debut, fin;
        QDateTime now;
        QString expected;
    } cases[] = {
        // within one day: both ends are outside
        {At(1), At(5), Now(1), Hors},
        {At(1), At(5), Now(1, 0, 1), "A"},
        {At(1), At(5), Now(4, 59, 59), "A"},
        {At(1), At(5), Now(5), Hors},
        // across midnight: both ends are inside
        {At(20), At(6), Now(20), "A"},
        {At(20), At(6), Now(6), "A"},
        {At(20), At(6), Now(6, 0, 1), Hors},
        {At(20), At(6), Now(19, 59, 59), Hors},
        {At(20), At(6), Now(0), "A"},
        // equal ends: no restriction
        {At(3), At(3), Now(12), "A"},
        {At(0), At(0), Now(0), "A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetNextDossier(rows, c.debut, c.fin, c.now), c.expected) << c.now.toString().toStdString();
}

TEST(NextDossier, OldestDueDossierFirst) {
    // Equal ends lift the window restriction, as the last cases of the Window test show, so the
    // attempt dates alone decide here.
    const double d = At(0), f = At(0); // whole day
    // Never attempted come first, in name order.
    EXPECT_EQ(GetNextDossier({Row("A", Yesterday(20)), Row("B"), Row("C")}, d, f, Now(21)), "B");
    // The oldest attempt before today, the first in name order among equal ones.
    EXPECT_EQ(GetNextDossier({Row("A", Yesterday(21)), Row("B", Yesterday(20)), Row("C", Yesterday(20))}, d,
                             f, Now(21)),
              "B");
    // Attempted after midnight today: not chosen again, even after a failure.
    EXPECT_EQ(GetNextDossier({Row("A", Now(0, 30)), Row("B", Yesterday(23))}, d, f, Now(23)), "B");
}

// Age is counted in whole seconds and must reach 43200. From 20:00 yesterday to 08:00 today is
// exactly that. The extra half second of the last row leaves 43199.5, which is cut down and not
// rounded up.
TEST(NextDossier, TwelveHoursAge) {
    const double d = At(0), f = At(0);
    const std::vector<TDossierRow> rows{Row("A", Yesterday(20))};
    EXPECT_EQ(GetNextDossier(rows, d, f, Now(7, 59)), Tout);     // 11 h 59 min
    EXPECT_EQ(GetNextDossier(rows, d, f, Now(7, 59, 59)), Tout); // one second short
    EXPECT_EQ(GetNextDossier(rows, d, f, Now(8)), "A");          // exactly 12 hours
    const std::vector<TDossierRow> fraction{Row("A", QDateTime(Today.addDays(-1), QTime(20, 0, 0, 500)))};
    EXPECT_EQ(GetNextDossier(fraction, d, f, Now(8)), Tout); // 11:59:59.5 counts as 43199 whole seconds
}

// With no dossier due, noon splits the answer: CestTout up to 11:59:59, an empty text from 12:00.
// An empty list behaves like a finished one. The last case shows that the window goes first: at
// 12:00, outside 1:00 to 5:00, the answer is HorsPlageHoraire and not the empty text.
TEST(NextDossier, NothingLeftToday) {
    const double d = At(0), f = At(0);
    const std::vector<TDossierRow> done{Row("A", Now(1)), Row("B", Now(2))};
    EXPECT_EQ(GetNextDossier(done, d, f, Now(11, 59, 59)), Tout);
    EXPECT_EQ(GetNextDossier(done, d, f, Now(12)), "");
    EXPECT_EQ(GetNextDossier({}, d, f, Now(11, 59, 59)), Tout);
    EXPECT_EQ(GetNextDossier({}, d, f, Now(12)), "");
    EXPECT_EQ(GetNextDossier({}, At(1), At(5), Now(12)), Hors);
}

// The same answer reads differently by moment: HorsPlageHoraire is shorter on Reload than on
// Launch. The expected texts are compared letter for letter, so a change of spelling in the
// program must be made here too.
TEST(NextDossier, LabelTexts) {
    using M = TNextDossierMoment;
    struct Case {
        M moment;
        QString answer, expected;
    } cases[] = {
        {M::Reload, "B", "Prochain Dossier : B"},
        {M::Reload, "", "Prochain Dossier : "},
        {M::Reload, Hors, "Hors Plage"},
        {M::Reload, Tout, QString::fromUtf8("Dernière base du Jour...")},
        {M::Launch, "B", "Prochain Dossier : B"},
        {M::Launch, Hors, "Hors Plage Horaire"},
        {M::Launch, Tout, "Pas de prochaine Base, c'est la dernière qui est en cours de traitement..."},
        {M::StartRequest, "", ""},
        {M::StartRequest, Hors, "Hors Plage Horaire"},
        {M::StartRequest, Tout, "C'est tout pour Aujoud'hui"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextDossierLabel(c.moment, c.answer), QString(c.expected)) << c.answer.toStdString();
}
