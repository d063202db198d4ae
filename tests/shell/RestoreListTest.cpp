#include "RestoreCommand.h"
#include "RunControl.h"
#include "TempDir.h"

#include <gtest/gtest.h>

// The window's list writes an archive's date as the dossier table beside it writes dates, and says which
// database the archive holds.
TEST(RestoreList, RowsReadLikeTheTable) {
    TArchiveEntry e;
    e.Path = "/b/data/SAV_20261217_210503007.7z";
    e.Date = QDateTime(QDate(2026, 12, 17), QTime(21, 5, 3));
    e.Size = 3 * 1024 * 1024;
    e.Owner = TArchiveOwner::Other;
    e.Source = "/srv/b/data/y.fdb";
    const QStringList fr = ArchiveRowTexts(e, TFormatSettings::FromLocale(QLocale("fr_FR")));
    ASSERT_EQ(fr.size(), 3);
    EXPECT_EQ(fr[0], "17/12/2026 21:05:03");
    EXPECT_EQ(fr[2], "autre base : /srv/b/data/y.fdb");
    e.Owner = TArchiveOwner::Dossier;
    EXPECT_EQ(ArchiveRowTexts(e, TFormatSettings::FromLocale(QLocale("fr_FR")))[2], "ce dossier");
}

// A dossier whose IBFILE is a link keeps its archives where the file it leads to would: the same folder
// for the cycle, the copy, the listing and the restore.
TEST(RestoreList, PlacesFollowTheLinkedDataBase) {
    TempDir dir;
    QDir().mkpath(dir.file("real/data"));
    dir.write("real/data/x.fdb", "db");
    QDir().mkpath(dir.file("links"));
    ASSERT_TRUE(QFile::link(dir.file("real/data/x.fdb"), dir.file("links/x.fdb")));
    TDossierRow row;
    row.DOSSIER = "X";
    row.IBFILE = dir.file("links/x.fdb");
    TGeneralSettings general;
    general.FBACKUP_DIR = "/var/lib/quillon/<DOSSIER>";
    TOffsiteSettings offsite;
    offsite.DESTINATION = "coffre:/srv/<DOSSIER>";
    const std::vector<TArchivePlace> places = ArchivePlacesOf({row}, general, offsite);
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0].BackupDirectory, "/var/lib/quillon/data/");
    EXPECT_EQ(places[0].Destination, "coffre:/srv/data");
}
