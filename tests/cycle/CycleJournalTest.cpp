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

TEST(CycleJournal, MissingAndUnreadableJournals) {
    TempDir dir;
    EXPECT_FALSE(TCycleJournal::Load(dir.file("none")).has_value());
    for (const QByteArray& text :
         {QByteArray("Stage=nowhere\nDataBase=/x\n"), QByteArray("Stage=shutdown\n")}) {
        QFile f(dir.file("bad"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        EXPECT_THROW(TCycleJournal::Load(dir.file("bad")), EInOutError) << text.toStdString();
    }
}

TEST(CycleJournal, LivesInTheWorkFolderNamedAfterTheDatabase) {
    EXPECT_EQ(JournalPath("/srv/bases/A/VELMORA.GDB"), "/srv/bases/A/backup/VELMORA.GDB.journal");
    EXPECT_EQ(JournalPath("rel/X.GDB"), QDir::current().absoluteFilePath("rel/backup/X.GDB.journal"));
}
