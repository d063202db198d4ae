/*
 * Checks the names built for archives, kept databases and work files from a kind, a date or a
 * database's path. Archive names and work kinds are also read back to the value they came from,
 * while kept databases are only recognised by name.
 */
#include "DossierFiles.h"

#include <gtest/gtest.h>

#include <optional>

// Every kind of archive reads back as what it was written as; a name no work gives is nobody's archive.
TEST(DossierFiles, ArchiveNamesByKind) {
    // Times with small fields show the zero padding down to the millisecond: 06:02:03.004 is
    // written 060203004.
    const QDateTime at(QDate(2026, 12, 18), QTime(14, 15, 0, 120));
    const QDateTime base(QDate(2026, 12, 18), QTime(6, 2, 3, 4));
    struct Case {
        TArchiveName name;
        const char* text;
    } cases[] = {
        {{TArchiveKind::Night, at, {}}, "SAV_20261218_141500120.7z"},
        {{TArchiveKind::PointFull, at, {}}, "PT0_20261218_141500120.7z"},
        {{TArchiveKind::PointChange, at, base}, "PT1_20261218_141500120_20261218_060203004.7z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.name.Text(), c.text);
        const std::optional<TArchiveName> back = TArchiveName::Parse(c.text);
        // Stops the test here if parsing failed, since `back` is dereferenced below.
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Kind, c.name.Kind);
        EXPECT_EQ(back->Time, at);
        EXPECT_EQ(back->Base, c.name.Base);
        // Without its last four characters, the kind's pattern must be the literal start of the
        // name.
        EXPECT_TRUE(QString(c.text).startsWith(TArchiveName::Pattern(c.name.Kind).chopped(4)));
    }
    // Only the night's archive is the night's: a point is never counted, pruned or restored as one.
    EXPECT_TRUE(IsArchiveName("sav_20261218_141500120.7z"));
    EXPECT_FALSE(IsArchiveName("PT0_20261218_141500120.7z"));
    // The number of dates must suit the kind: one for SAV, two for PT1. Digits in the right places
    // aren't enough, as month 13 is refused, and the ".part" case shows that the whole name must
    // match, not just its beginning.
    for (const char* other : {"SAV_20261218_141500120_20261218_060203004.7z", "PT1_20261218_141500120.7z",
                              "SAV_20261318_141500120.7z", "SAV_20261218_141500120.7z.part", "VELMORA.GDB"})
        EXPECT_FALSE(TArchiveName::Parse(other)) << other;
}

// The databases kept beside D are told apart by their mark and their date, and never taken for another's.
TEST(DossierFiles, KeptDataBases) {
    // Folder, base name and extension come from this path; the mark and the date, to the second,
    // go before the extension.
    const QString d = "/srv/A/VELMORA.GDB";
    const QDateTime when(QDate(2026, 12, 18), QTime(21, 5, 3));
    EXPECT_EQ(KeptDataBaseName(d, TKeptDataBase::BeforeRestore, when),
              "/srv/A/VELMORA_AVANT_RESTAURATION_20261218_210503.GDB");
    EXPECT_EQ(KeptDataBaseName(d, TKeptDataBase::Restored, when),
              "/srv/A/VELMORA_RESTAUREE_20261218_210503.GDB");
    EXPECT_EQ(KeptDataBaseName(d, TKeptDataBase::OldAside, when),
              "/srv/A/VELMORA_ANCIENNE_20261218_210503.GDB");
    EXPECT_TRUE(IsKeptDataBaseName(d, TKeptDataBase::BeforeRestore,
                                   "VELMORA_AVANT_RESTAURATION_20261218_210503.GDB"));
    // In turn: another kind's mark, a date cut short, another base name, another extension, and
    // the database itself.
    for (const char* name : {"VELMORA_RESTAUREE_20261218_210503.GDB", "VELMORA_AVANT_RESTAURATION_2026.GDB",
                             "AUTRE_AVANT_RESTAURATION_20261218_210503.GDB",
                             "VELMORA_AVANT_RESTAURATION_20261218_210503.FDB", "VELMORA.GDB"})
        EXPECT_FALSE(IsKeptDataBaseName(d, TKeptDataBase::BeforeRestore, name)) << name;
}

TEST(DossierFiles, WorkFilesAndKinds) {
    const TWorkFiles files("/srv/A/VELMORA.GDB");
    EXPECT_EQ(files.WorkFolder, "/srv/A/backup/");
    EXPECT_EQ(files.TmpFile(), "/srv/A/VELMORA.TMP");
    EXPECT_EQ(files.OldFile(), "/srv/A/VELMORA.OLD");
    EXPECT_EQ(files.NewFile(), "/srv/A/VELMORA.NEW");
    EXPECT_EQ(files.BackupFile(), "/srv/A/backup/SAV.GBK");
    EXPECT_EQ(files.ControlFile(), "/srv/A/backup/SAV_CONTROLE.txt");
    // Has the same file name as OldFile() but lies in the work folder, so the two don't collide.
    EXPECT_EQ(files.KeptDataBase(), "/srv/A/backup/VELMORA.OLD");
    EXPECT_EQ(files.PropertiesCopy("/opt/sds/engines/a.properties"), "/srv/A/backup/a.properties");
    // A work folder given without a final slash is still joined as a folder.
    EXPECT_EQ(TWorkFiles("/srv/A/VELMORA.GDB", "/tmp/x/travail").BackupFile(), "/tmp/x/travail/SAV.GBK");
    for (const TWorkKind kind : {TWorkKind::Night, TWorkKind::Restore, TWorkKind::Drill, TWorkKind::Point})
        EXPECT_EQ(WorkKindNamed(WorkKindName(kind)), kind);
    // An unknown name gives an empty result rather than some default kind.
    EXPECT_FALSE(WorkKindNamed("autre"));
}
