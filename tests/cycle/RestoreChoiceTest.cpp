/*
 * Checks which archives ChooseRestore picks for a given moment, using entries built in memory with
 * made-up paths and sizes, so no archive is opened. One table of moments runs against the same two
 * lists, and each returned chain is flattened to a string of file names for comparison. A refusal
 * shows as an empty string, with its reason checked separately.
 */
#include "RestoreChoice.h"

#include <gtest/gtest.h>

namespace {

// Text that does not fit the format gives an invalid QDateTime, not an error.
QDateTime At(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss");
}

// Without `base` the name carries an invalid base time, as for nights and full points; a change
// point passes the time of its full point.
TKnownArchive Known(TArchiveKind kind, const char* time, const char* base = nullptr) {
    const TArchiveName name{kind, At(time), base ? At(base) : QDateTime()};
    return {name, name.Text(), 100, "/archives/" + name.Text(), {}, KeptNot};
}

QString Names(const TRestoreChoice& choice) {
    QStringList names;
    for (const TKnownArchive& a : choice.Chain)
        names << a.FileName;
    return names.join(' ');
}

} // namespace

// The newest point taken by the minute asked for, with the full point it was taken against; the night's
// archive when it was made after that point; a refusal naming what is missing.
TEST(RestoreChoice, TheNearestStateAtOrBeforeTheMinute) {
    const TKnownArchive night1 = Known(TArchiveKind::Night, "2026-12-16 20:00:00");
    const TKnownArchive full1 = Known(TArchiveKind::PointFull, "2026-12-17 09:00:00");
    const TKnownArchive change1 =
        Known(TArchiveKind::PointChange, "2026-12-17 10:00:00", "2026-12-17 09:00:00");
    // Built on the 09:00 full point, not on change1, so the chain for 11:30 is full1 then change2
    // and skips change1.
    const TKnownArchive change2 =
        Known(TArchiveKind::PointChange, "2026-12-17 11:30:30", "2026-12-17 09:00:00");
    const TKnownArchive night2 = Known(TArchiveKind::Night, "2026-12-17 20:00:00");
    const TKnownArchive full2 = Known(TArchiveKind::PointFull, "2026-12-18 09:00:00");
    const TKnownArchive change3 =
        Known(TArchiveKind::PointChange, "2026-12-18 10:00:00", "2026-12-18 09:00:00");
    // Its full point was pruned, or never sent.
    const TKnownArchive orphan =
        Known(TArchiveKind::PointChange, "2026-12-18 12:00:00", "2026-12-18 08:00:00");
    // Both lists run from newest to oldest.
    const std::vector<TKnownArchive> nights{night2, night1};
    const std::vector<TKnownArchive> points{orphan, change3, full2, change2, change1, full1};

    // Chains are written in order, the full point before its change. At 12:00 on the 18th the
    // orphan is the nearest point, and the refusal is expected even though change3 of 10:00 has
    // its full point.
    const struct {
        const char* moment;
        QString chain;   // empty: refused
        QString refusal; // in the reason
    } cases[] = {
        {"2026-12-16 19:00:00", "", "Aucun point de restauration ni archive"},
        {"2026-12-16 21:00:00", night1.FileName, ""},
        {"2026-12-17 09:00:00", full1.FileName, ""},
        {"2026-12-17 11:29:00", full1.FileName + ' ' + change1.FileName, ""},
        // The minute counts whole: the point of 11:30:30 is the one of 11:30.
        {"2026-12-17 11:30:00", full1.FileName + ' ' + change2.FileName, ""},
        {"2026-12-17 19:59:00", full1.FileName + ' ' + change2.FileName, ""},
        {"2026-12-17 20:00:00", night2.FileName, ""},
        {"2026-12-18 10:15:00", full2.FileName + ' ' + change3.FileName, ""},
        {"2026-12-18 12:00:00", "",
         orphan.FileName + " a été pris sur le point complet PT0_20261218_080000000.7z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        const TRestoreChoice choice = ChooseRestore(nights, points, At(c.moment));
        EXPECT_EQ(Names(choice), c.chain);
        // False is expected for a night's archive and also for a refusal, whose chain is empty.
        EXPECT_EQ(choice.Point(), c.chain.startsWith("PT"));
        if (c.chain.isEmpty())
            EXPECT_TRUE(choice.Refusal.contains(c.refusal)) << choice.Refusal.toStdString();
        else
            EXPECT_EQ(choice.Refusal, QString());
    }
    EXPECT_EQ(Names(ChooseRestore({}, {}, At("2026-12-18 12:00:00"))), "");
}
