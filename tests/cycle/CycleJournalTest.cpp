#include "CycleJournal.h"
#include "Exception.h"
#include "TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

TEST(CycleJournal, ReadsBackWhatItWrote) {
    TempDir dir;
    TCycleJournal j;
    j.Stage = TJournalStage::Committed;
    j.DataBase = dir.file("D 1/VELMORA.GDB");
    j.StoppedService = "tavo-d1";
    j.TmpFile = dir.file("D 1/VELMORA.TMP");
    j.OldFile = dir.file("D 1/VELMORA.OLD");
    j.NewFile = dir.file("D 1/VELMORA.NEW");
    j.GbkFile = dir.file("D 1/backup/SAV.GBK");
    j.ControlFile = dir.file("D 1/backup/SAV_CONTROLE.txt");
    j.KeptDataBase = dir.file("D 1/backup/VELMORA.OLD");
    j.ArchivePath = dir.file("D 1/backup/SAV_20261217_010203004.7z");
    j.BackupDirectory = dir.file("archives/D 1/");
    j.BACKUP_MAX = 7;
    j.BACKUP_Compression_7Z = 5;
    const QString path = dir.file("journal");
    j.Save(path);

    const auto back = TCycleJournal::Load(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Stage, TJournalStage::Committed);
    EXPECT_EQ(back->DataBase, j.DataBase);
    EXPECT_EQ(back->StoppedService, "tavo-d1");
    EXPECT_EQ(back->BACKUP_MAX, 7);
    EXPECT_EQ(back->BACKUP_Compression_7Z, 5);
    EXPECT_FALSE(back->Restore);
    // Without a properties file the archive holds the backup, its control and the kept database.
    EXPECT_EQ(back->ArchiveFiles(), (QStringList{j.GbkFile, j.ControlFile, j.KeptDataBase}));

    j.Restore = true;
    j.Save(path);
    EXPECT_TRUE(TCycleJournal::Load(path)->Restore);
    EXPECT_TRUE(back->WorkFiles().contains(j.ArchivePath + ".part"));
    EXPECT_FALSE(back->WorkFiles().contains(j.OldFile)) << "the original is never a work file";
}

// A value missing or out of bounds is never read as a default: a recovery must not act on a guess.
TEST(CycleJournal, MissingAndUnreadableJournals) {
    TempDir dir;
    EXPECT_FALSE(TCycleJournal::Load(dir.file("none")).has_value());
    TCycleJournal j;
    j.DataBase = "/srv/A/VELMORA.GDB";
    j.TmpFile = "/srv/A/VELMORA.TMP";
    j.OldFile = "/srv/A/VELMORA.OLD";
    j.NewFile = "/srv/A/VELMORA.NEW";
    j.GbkFile = "/srv/A/backup/SAV.GBK";
    j.ArchivePath = "/srv/A/backup/SAV_20261217_010203004.7z";
    j.BackupDirectory = "/srv/archives/A/";
    j.Save(dir.file("good"));
    const QByteArray good = dir.read("good");
    ASSERT_TRUE(TCycleJournal::Load(dir.file("good")).has_value());
    const struct {
        QByteArray from, to;
    } damages[] = {
        {"Stage=started\n", "Stage=nowhere\n"},
        {"BACKUP_MAX=3\n", ""},
        {"BACKUP_MAX=3\n", "BACKUP_MAX=0\n"},
        {"BACKUP_Compression_7Z=1\n", "BACKUP_Compression_7Z=x\n"},
        {"BackupDirectory=/srv/archives/A/\n", "BackupDirectory=\n"},
        {"BackupDirectory=/srv/archives/A/\n", ""},
        {"OldFile=/srv/A/VELMORA.OLD\n", "OldFile=VELMORA.OLD\n"},
        {"KeptDataBase=\n", ""},
        {"RolledBack=0\n", "RolledBack=yes\n"},
        {"DataBase=/srv/A/VELMORA.GDB\n", ""},
    };
    for (const auto& d : damages) {
        QByteArray text = good;
        ASSERT_TRUE(text.contains(d.from)) << d.from.toStdString();
        text.replace(d.from, d.to);
        dir.write("bad", text);
        EXPECT_THROW(TCycleJournal::Load(dir.file("bad")), EInOutError) << d.to.toStdString();
    }
}

// Found at start whatever the settings say: added once, removed by its journal's path, kept private.
TEST(CycleJournal, IndexOfOpenJournals) {
    TempDir dir;
    TJournalIndex index(dir.file("quillon.journaux"));
    EXPECT_TRUE(index.Entries().empty());
    index.Add({"A", "/srv/A/VELMORA.GDB", "/srv/A/backup/VELMORA.GDB.journal"});
    index.Add({"B b", "/srv/B b/X.GDB", "/srv/B b/backup/X.GDB.journal"});
    index.Add({"A", "/srv/A/VELMORA.GDB", "/srv/A/backup/VELMORA.GDB.journal"});
    ASSERT_EQ(index.Entries().size(), 2u);
    EXPECT_EQ(index.Entries()[1].DataBase, "/srv/B b/X.GDB");
    EXPECT_EQ((QFile::permissions(dir.file("quillon.journaux")) & QFileDevice::Permissions(0x0077)).toInt(),
              0);
    index.Remove("/srv/A/backup/VELMORA.GDB.journal");
    ASSERT_EQ(index.Entries().size(), 1u);
    EXPECT_EQ(index.Entries()[0].Dossier, "B b");

    qunsetenv("STATE_DIRECTORY");
    EXPECT_EQ(TJournalIndex::FileFor("/etc/quillon/quillon.ini"), "/etc/quillon/quillon.journaux");
    qputenv("STATE_DIRECTORY", "/var/lib/quillon:/var/lib/other");
    EXPECT_EQ(TJournalIndex::FileFor("/etc/quillon/quillon.ini"), "/var/lib/quillon/quillon.journaux");
    qunsetenv("STATE_DIRECTORY");
}

TEST(CycleJournal, LivesInTheWorkFolderNamedAfterTheDatabase) {
    EXPECT_EQ(JournalPath("/srv/bases/A/VELMORA.GDB"), "/srv/bases/A/backup/VELMORA.GDB.journal");
    EXPECT_EQ(JournalPath("rel/X.GDB"), QDir::current().absoluteFilePath("rel/backup/X.GDB.journal"));
}
