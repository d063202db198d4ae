/*
 * Checks how the journals of a killed run are found and made ready for repair. In the first test
 * each case gets a fresh TLeftOpen, writes journals and index entries into it and returns the
 * dossier and journal pairs it expects; OpenJournals must then give exactly those, in that order,
 * with the right number of warnings. The second test hands ForJournalRepair some settings and an
 * index entry, and checks which database, link and index the settings end up with. Its paths are
 * plain strings, and it creates no files for them.
 */
#include "OpenJournals.h"
#include "TempDir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

// Two dossiers of the settings and the places a killed run leaves their journals in.
struct TLeftOpen {
    // Must stay the first member: members are initialised in order of declaration, and the paths
    // below call dir.file(), as the dossiers then use those paths.
    TempDir dir;
    QString index = dir.file("state/quillon.journaux");
    QString earlier = dir.file("old/quillon.journaux");
    QString a = dir.file("srv/A/VELMORA.GDB");
    QString b = dir.file("srv/B/X.GDB");
    std::vector<TJournalDossier> dossiers{{"A", a, index}, {"B", b, index}};

    // A journal as a cycle writes it, for `database`.
    QString Journal(const QString& path, const QString& database, bool archivePending = false) const {
        QDir().mkpath(QFileInfo(path).absolutePath());
        TCycleJournal j;
        j.ArchivePending = archivePending;
        j.DataBase = database;
        // Only the journal is written; the database and work files it names are not created. For
        // srv/A/VELMORA.GDB it names VELMORA.GDB.TMP beside it and an archive in srv/A/backup/.
        j.TmpFile = database + ".TMP";
        j.OldFile = database + ".OLD";
        j.NewFile = database + ".NEW";
        j.GbkFile = database + ".GBK";
        j.ArchivePath = QFileInfo(database).absolutePath() + "/backup/SAV_20261217_010203004.7z";
        j.BackupDirectory = QFileInfo(database).absolutePath() + "/backup/";
        j.Save(path);
        return path;
    }
    void List(const QString& indexFile, const QString& dossier, const QString& database,
              const QString& journal) const {
        QDir().mkpath(QFileInfo(indexFile).absolutePath());
        // Adds the entry without looking for the journal, so a case can list one that does not
        // exist.
        TJournalIndex(indexFile).Add({dossier, database, journal, "tavo"});
    }
};

} // namespace

// At start every journal a killed run left is repaired, wherever it lies and whatever the index says, once;
// an index entry without its journal is forgotten, and a journal that only waits for its archive is the
// dossier's next attempt's.
TEST(OpenJournals, FoundWhereverAKilledRunLeftThem) {
    using TFound = std::vector<std::pair<QString, QString>>; // dossier, journal
    // Each lambda runs before OpenJournals and gets the fixture by non-const reference, so it can
    // also change the dossiers passed to the search.
    const struct {
        const char* name;
        std::function<TFound(TLeftOpen&)> leave; // what it left, and what must be found
        int warnings = 0;
    } cases[] = {
        {"nothing", [](TLeftOpen&) { return TFound{}; }},
        {"an entry whose journal is gone",
         [](TLeftOpen& t) {
             // No Journal() call here, so the entry is stale from the start: nothing may be found,
             // and the check on kept entries fails if it is still in the index.
             t.List(t.index, "A", t.a, JournalPath(t.index, t.a));
             return TFound{};
         }},
        {"listed in the index, of a dossier no longer in the settings",
         [](TLeftOpen& t) {
             // Z is not among the fixture's dossiers, so its name can only come from the index
             // entry.
             const QString z = t.dir.file("srv/Z/Z.GDB");
             const QString j = t.Journal(JournalPath(t.index, z), z);
             t.List(t.index, "Z", z, j);
             return TFound{{"Z", j}};
         }},
        {"in the journals' folder only",
         [](TLeftOpen& t) {
             // With no index entry, the name B has to come from the settings' dossiers.
             return TFound{{"B", t.Journal(JournalPath(t.index, t.b), t.b)}};
         }},
        {"a RESTORE's, in the journals' folder only",
         [](TLeftOpen& t) {
             return TFound{{"B", t.Journal(JournalPath(t.index, t.b, TWorkKind::Restore), t.b)}};
         }},
        {"beside the database, by an earlier version",
         [](TLeftOpen& t) {
             return TFound{{"A", t.Journal(LegacyJournalPath(t.a), t.a)}};
         }},
        {"waiting for its archive",
         [](TLeftOpen& t) {
             // A's journal is left out although it is listed, while B's is still found: the wait
             // concerns one journal and does not stop the search.
             const QString j = t.Journal(JournalPath(t.index, t.a), t.a, true);
             t.List(t.index, "A", t.a, j);
             return TFound{{"B", t.Journal(JournalPath(t.index, t.b), t.b)}};
         }},
        {"waiting for its archive, its dossier gone",
         [](TLeftOpen& t) {
             // Removes A, the first dossier. No next attempt of A will come to take the journal
             // up, so this time it must be returned, unlike in the case above.
             t.dossiers.erase(t.dossiers.begin());
             const QString j = t.Journal(JournalPath(t.index, t.a), t.a, true);
             t.List(t.index, "A", t.a, j);
             return TFound{{"A", j}};
         }},
        {"in the earlier state folder, listed there",
         [](TLeftOpen& t) {
             t.dossiers[1].JournalIndex = t.earlier;
             const QString j = t.Journal(JournalPath(t.earlier, t.b), t.b);
             t.List(t.earlier, "B", t.b, j);
             return TFound{{"B", j}};
         }},
        {"listed in both indexes",
         [](TLeftOpen& t) {
             // One journal with two entries must come out as a single line.
             const QString j = t.Journal(JournalPath(t.index, t.a), t.a);
             t.List(t.index, "A", t.a, j);
             t.List(t.earlier, "A", t.a, j);
             return TFound{{"A", j}};
         }},
        {"an index that cannot be read",
         [](TLeftOpen& t) {
             // Makes a folder where the index file should be, so it cannot be read as a file. That
             // must give one warning and still not hide the journal beside the database.
             QDir().mkpath(t.index);
             return TFound{{"A", t.Journal(LegacyJournalPath(t.a), t.a)}};
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLeftOpen t;
        const TFound expected = c.leave(t);
        const TOpenJournals open = OpenJournals(t.index, t.earlier, t.dossiers);
        // Each pair becomes one "dossier journal" line and the lines are compared as a whole, so a
        // wrong order, a duplicate or an extra journal fails too.
        QStringList found, wanted;
        for (const TJournalIndex::TEntry& e : open.Entries)
            found << e.Dossier + " " + e.Journal;
        for (const auto& [dossier, journal] : expected)
            wanted << dossier + " " + journal;
        EXPECT_EQ(found.join('\n').toStdString(), wanted.join('\n').toStdString());
        EXPECT_EQ(open.Warnings.size(), c.warnings) << open.Warnings.join('\n').toStdString();
        // Left out for the case whose index is a folder, which has no entries to read back.
        if (c.warnings == 0) {
            const auto kept = TJournalIndex(t.index).Entries();
            for (const TJournalIndex::TEntry& e : kept)
                EXPECT_TRUE(QFileInfo::exists(e.Journal))
                    << "a stale entry stays: " << e.Journal.toStdString();
        }
    }
}

// A journal is repaired with the database its index names when the settings give none (a link refused, the
// section gone), and closed in the index it was opened in.
TEST(OpenJournals, RepairTakesTheIndexsWord) {
    const QString index = "/var/lib/quillon/quillon.journaux";
    const QString earlier = "/srv/q/quillon.journaux";
    const QString db = "/srv/A/VELMORA.GDB";
    // DataBase is left unset here, so the index entry's path has to fill it; in `moved` it is set,
    // and has to win over the entry's.
    TCycleSettings refused;
    refused.DataBaseLink = "/srv/links/A.GDB";
    refused.DataBaseRefused = "IBFILE=/srv/links/A.GDB : lien d'un autre compte";
    refused.JournalIndex = index;
    TCycleSettings moved;
    moved.DataBase = "/srv/A2/VELMORA.GDB";
    moved.DataBaseLink = "/srv/links/A.GDB";
    moved.JournalIndex = index;
    // When the entry's database is used, the link must come out empty; when the settings' own is
    // used, /srv/A2/VELMORA.GDB, its link stays. A journal beside the database belongs to neither
    // index folder and keeps the settings' index.
    const struct {
        const char* name;
        TCycleSettings cycle;
        QString journal;
        QString database, link, journalIndex;
    } cases[] = {
        {"refused link", refused, JournalPath(index, db), db, "", index},
        {"database moved since", moved, JournalPath(index, db), moved.DataBase, moved.DataBaseLink, index},
        {"opened in the earlier index", moved, JournalPath(earlier, db), moved.DataBase, moved.DataBaseLink,
         earlier},
        {"a RESTORE's opened in the earlier index", moved, JournalPath(earlier, db, TWorkKind::Restore),
         moved.DataBase, moved.DataBaseLink, earlier},
        {"beside the database", refused, LegacyJournalPath(db), db, "", index},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCycleSettings cycle = c.cycle;
        // The entry does not say which index it came from; only the journal's path differs between
        // the cases. A path built from `earlier` must switch JournalIndex to it, or the repair
        // would be closed in the wrong index.
        ForJournalRepair(cycle, {"A", db, c.journal, ""}, earlier);
        EXPECT_EQ(cycle.DataBase, c.database);
        EXPECT_EQ(cycle.DataBaseLink, c.link);
        // The refused cases start with a text here, so this shows that it is cleared.
        EXPECT_TRUE(cycle.DataBaseRefused.isEmpty());
        EXPECT_EQ(cycle.JournalIndex, c.journalIndex);
    }
}
