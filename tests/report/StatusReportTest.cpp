/*
 * Checks the one-line status given to monitoring and the text table printed from a grid model.
 * EvaluateStatus takes one row per dossier, the age limit in days and the current time, and
 * returns a level with its summary: an error makes it critical, other reasons make it a warning.
 * OffsiteCopyBehind and DrillLate work out two of those reasons from dates, while the rows carry
 * them as plain flags. The time is passed in, so the results don't depend on the clock.
 */
#include "StatusReport.h"

#include <QAbstractTableModel>

#include <gtest/gtest.h>

namespace {

// Every age in these tests is counted back from this fixed moment.
const QDateTime Now(QDate(2026, 12, 17), QTime(9, 0));

// Sets the three basic fields; the flags for copies, drills and unknown files keep their defaults
// until a test changes them.
TStatusRow Row(const QString& name, qint32 result, std::optional<QDateTime> lastOk) {
    return {name, result, lastOk};
}

} // namespace

TEST(StatusReport, LevelFromLastResultsAndLastSuccesses) {
    // The limit itself is still in time: with 2 days, 172800 s is fine and 172801 s is late.
    const auto fresh = Now.addSecs(-3600), twoDays = Now.addSecs(-2 * 86400),
               old = Now.addSecs(-2 * 86400 - 1);
    // A result of -1, never attempted, warns but is no error. A dossier in error is not listed
    // again as late: in the last case C has no success at all, yet counts among the 2 errors, and
    // the single alert is B's.
    struct {
        const char* name;
        std::vector<TStatusRow> rows;
        TStatusLevel level;
        const char* summary;
    } cases[] = {
        {"all fine",
         {Row("A", 0, fresh), Row("B", 0, twoDays)},
         TStatusLevel::Ok,
         "QUILLON OK - 2 dossier(s) sans erreur | dossiers=2 erreurs=0 alertes=0"},
        {"no dossier",
         {},
         TStatusLevel::Ok,
         "QUILLON OK - 0 dossier(s) sans erreur | dossiers=0 erreurs=0 alertes=0"},
        {"success too old",
         {Row("A", 0, fresh), Row("B", 0, old)},
         TStatusLevel::Warning,
         "QUILLON WARNING - sans succès depuis plus de 2 jour(s) : B | dossiers=2 erreurs=0 alertes=1"},
        {"never attempted",
         {Row("A", -1, std::nullopt)},
         TStatusLevel::Warning,
         "QUILLON WARNING - sans succès depuis plus de 2 jour(s) : A | dossiers=1 erreurs=0 alertes=1"},
        {"failed and late",
         {Row("A", 6, fresh), Row("B", 0, old), Row("C", 15, std::nullopt)},
         TStatusLevel::Critical,
         "QUILLON CRITICAL - 2 dossier(s) en erreur : A (6), C (15) ; sans succès depuis plus de 2 jour(s) : "
         "B | "
         "dossiers=3 erreurs=2 alertes=1"},
    };
    for (const auto& c : cases) {
        const TStatus s = EvaluateStatus(c.rows, 2, Now);
        EXPECT_EQ(s.Level, c.level) << c.name;
        EXPECT_EQ(s.Summary, QString::fromUtf8(c.summary)) << c.name;
    }
}

// With a destination, a dossier whose archives did not reach it after its last attempt warns, beside the
// other reasons; never attempted, it cannot be behind.
TEST(StatusReport, OffsiteCopyBehindWarns) {
    const auto launched = Now.addSecs(-3600);
    // The last attempt comes first, the last complete copy second. With no attempt there is
    // nothing to copy, so a missing copy is not behind.
    EXPECT_FALSE(OffsiteCopyBehind(std::nullopt, std::nullopt));
    EXPECT_TRUE(OffsiteCopyBehind(launched, std::nullopt));
    EXPECT_TRUE(OffsiteCopyBehind(launched, launched.addSecs(-86400)));
    EXPECT_FALSE(OffsiteCopyBehind(launched, launched)); // within the same second
    EXPECT_FALSE(OffsiteCopyBehind(launched, launched.addSecs(600)));

    // The last success is ten minutes old and the result 0, so the flag alone causes the warning.
    TStatusRow behind = Row("B", 0, Now.addSecs(-600));
    behind.CopyBehind = true;
    const TStatus warning = EvaluateStatus({Row("A", 0, Now.addSecs(-600)), behind}, 2, Now);
    EXPECT_EQ(warning.Level, TStatusLevel::Warning);
    EXPECT_EQ(warning.Summary,
              QString::fromUtf8("QUILLON WARNING - archives absentes de la destination externe : B | "
                                "dossiers=2 erreurs=0 alertes=1"));
    // A's error decides the level, but B's reason must stay in the summary, after the error.
    const TStatus critical = EvaluateStatus({Row("A", 6, Now.addSecs(-600)), behind}, 2, Now);
    EXPECT_EQ(critical.Level, TStatusLevel::Critical);
    EXPECT_TRUE(critical.Summary.contains(" ; archives absentes de la destination externe : B |"));
}

// A drill that failed, or whose last run is older than twice its period, warns; none yet does not (the next
// good night runs it), nor do drills that are off.
TEST(StatusReport, RestoreDrillWarns) {
    // The limit is twice the period: at 30 days, 59 passes and 61 is late; at 7 days, 15 is over
    // 14. A period of 0 means drills are off, so even 400 days is not late.
    const struct {
        int jours;
        std::optional<QDateTime> last;
        bool late;
    } cases[] = {
        {30, Now.addDays(-59), false}, {30, Now.addDays(-61), true}, {30, std::nullopt, false},
        {0, Now.addDays(-400), false}, {7, Now.addDays(-15), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DrillLate(c.jours, c.last, Now), c.late) << c.jours;

    // One dossier for each reason: both are named under a single heading, each with its own cause,
    // and count as two alerts.
    TStatusRow failed = Row("B", 0, Now.addSecs(-600)), late = Row("C", 0, Now.addSecs(-600));
    failed.DrillFailed = true;
    late.DrillLate = true;
    const TStatus warning = EvaluateStatus({Row("A", 0, Now.addSecs(-600)), failed, late}, 2, Now);
    EXPECT_EQ(warning.Level, TStatusLevel::Warning);
    EXPECT_EQ(warning.Summary,
              QString::fromUtf8("QUILLON WARNING - exercice de restauration : B (en échec), C "
                                "(trop ancien) | dossiers=3 erreurs=0 alertes=2"));
}

// Files the last copy found at the destination and does not know warn, beside the other reasons, and never
// soften an error.
TEST(StatusReport, UnknownFilesAtTheDestinationWarn) {
    TStatusRow planted = Row("B", 0, Now.addSecs(-600));
    // The summary shows the number of files, B (2), while alertes counts dossiers and so stays at
    // 1.
    planted.UnknownThere = 2;
    const TStatus warning = EvaluateStatus({Row("A", 0, Now.addSecs(-600)), planted}, 2, Now);
    EXPECT_EQ(warning.Level, TStatusLevel::Warning);
    EXPECT_EQ(warning.Summary,
              QString::fromUtf8("QUILLON WARNING - fichiers inconnus à la destination externe : B (2) | "
                                "dossiers=2 erreurs=0 alertes=1"));
    const TStatus critical = EvaluateStatus({Row("A", 6, Now.addSecs(-600)), planted}, 2, Now);
    EXPECT_EQ(critical.Level, TStatusLevel::Critical);
    EXPECT_TRUE(critical.Summary.contains(
        QString::fromUtf8(" ; fichiers inconnus à la destination externe : B (2) |")))
        << critical.Summary.toStdString();
}

namespace {

// Two columns, the second aligned right as the grid's duration column.
class TTwoColumns : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex& = {}) const override { return 2; }
    int columnCount(const QModelIndex& = {}) const override { return 2; }
    QVariant data(const QModelIndex& i, int role) const override {
        // The alignment is stored as a Qt::AlignmentFlag, not an int, so whoever reads the variant
        // has to accept that type.
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(i.column() == 1 ? Qt::AlignRight : Qt::AlignLeft);
        // Each column has its widest text in a different place: the first in a cell, the second in
        // its header. The è takes two bytes in UTF-8 but one character once converted.
        static const char* const cells[2][2] = {{"Dossier très long", "05:00"}, {"B", "01:02:03"}};
        return role == Qt::DisplayRole ? QString::fromUtf8(cells[i.row()][i.column()]) : QVariant();
    }
    // The orientation is ignored: the section number alone picks the title.
    QVariant headerData(int section, Qt::Orientation, int role) const override {
        return role == Qt::DisplayRole ? QString::fromUtf8(section == 0 ? "Dossier" : "Temps Dernier OK")
                                       : QVariant();
    }
};

} // namespace

TEST(StatusReport, TextTableAlignsColumns) {
    // Widths are counted in characters, not bytes. The first column is 17 wide, from "Dossier très
    // long", the second 16, from its header, with two spaces between. So 05:00 follows 13 spaces:
    // the 2 of the gap and 11 to push it right. Each row, the last included, ends with a line
    // break.
    EXPECT_EQ(TextTable(TTwoColumns()), QString::fromUtf8("Dossier            Temps Dernier OK\n"
                                                          "Dossier très long             05:00\n"
                                                          "B                          01:02:03\n"));
}
