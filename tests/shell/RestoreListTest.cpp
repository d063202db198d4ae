#include "LoadSettings.h"
#include "RestoreCommand.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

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
    const TSettings s = LoadSettings(TIniData::FromBytes("[GENERAL]\nFIN=06:00\nBACKUP_DIR=/var/lib/quillon/"
                                                         "<DOSSIER>\n[EXTERNE]\nDESTINATION=coffre:/srv/"
                                                         "<DOSSIER>\n[X]\nIBFILE=" +
                                                         dir.file("links/x.fdb").toUtf8() + "\n"),
                                     dir.file("quillon.ini"), TFormatSettings::System());
    ASSERT_EQ(s.Dossiers.size(), 1u);
    const TCycleSettings& x = s.Dossiers[0].Cycle;
    EXPECT_EQ(x.DataBase, dir.file("real/data/x.fdb"));
    EXPECT_EQ(x.DataBaseLink, dir.file("links/x.fdb"));
    const TArchivePlace place = ArchivePlaceOf(x);
    EXPECT_EQ(place.BackupDirectory, "/var/lib/quillon/data/");
    EXPECT_EQ(place.Destination, "coffre:/srv/data");
    EXPECT_TRUE(QFileInfo(dir.file("links/x.fdb")).isSymLink());
}

// Root follows a link of IBFILE only when root made it: another account's link could lead it to any file,
// which the night would rename and give away. Such a dossier has no database anywhere in the program, and
// the refusal names the link and its owner.
TEST(RestoreList, LinkOfAnotherAccountIsNotFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the administrator to give a link to another account";
    const passwd* server = ::getpwnam("firebird");
    ASSERT_NE(server, nullptr);
    TempDir dir;
    dir.write("x.fdb", "db");
    const auto link = [&](const QString& name, const QString& to, bool theirs) {
        EXPECT_TRUE(QFile::link(dir.file(to), dir.file(name)));
        if (theirs) {
            EXPECT_EQ(::lchown(QFile::encodeName(dir.file(name)).constData(), server->pw_uid, server->pw_gid),
                      0);
        }
        return dir.file(name);
    };
    const struct {
        QString ibfile;
        QString refusedLink; // empty: followed
    } cases[] = {
        {link("root.fdb", "x.fdb", false), {}},
        {link("theirs.fdb", "x.fdb", true), dir.file("theirs.fdb")},
        {link("chain.fdb", "theirs.fdb", false), dir.file("theirs.fdb")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ibfile.toStdString());
        const TSettings s =
            LoadSettings(TIniData::FromBytes("[GENERAL]\nFIN=06:00\n[X]\nIBFILE=" + c.ibfile.toUtf8() + "\n"),
                         dir.file("quillon.ini"), TFormatSettings::System());
        ASSERT_EQ(s.Dossiers.size(), 1u);
        const TCycleSettings& x = s.Dossiers[0].Cycle;
        if (c.refusedLink.isEmpty()) {
            EXPECT_EQ(x.DataBase, dir.file("x.fdb"));
            EXPECT_EQ(x.DataBaseRefused, "");
            continue;
        }
        EXPECT_EQ(x.DataBase, "");
        EXPECT_TRUE(x.DataBaseRefused.contains(
            QString::fromUtf8("le lien symbolique %1 appartient à firebird").arg(c.refusedLink)))
            << x.DataBaseRefused.toStdString();
        EXPECT_TRUE(s.Warnings.contains(x.DataBaseRefused));
        EXPECT_THROW(DossierArchives(s.Dossiers[0].Row, x), EInOutError);
    }
}
