#include "ArchivePlaces.h"
#include "DataBasePath.h"
#include "TempDir.h"

#include <gtest/gtest.h>

// Databases in folders of the same name share a backup folder, and a destination: one warning per place,
// naming every dossier there and the place; a dossier without a copy shares no destination.
TEST(ArchivePlaces, SharedPlacesAreNamedOnce) {
    const TArchiveSharing s = SharedArchivePlaces({
        {"A", "/var/lib/quillon/data/", "coffre:/srv/data"},
        {"B", "/var/lib/quillon/data", "coffre:/srv/data/"},
        {"C", "/var/lib/quillon/compta/", "coffre:/srv/compta"},
        {"D", "/var/lib/quillon/data/", ""},
        {"E", "/var/lib/quillon/autre/", ""},
    });
    ASSERT_EQ(s.Warnings.size(), 2) << s.Warnings.join('\n').toStdString();
    EXPECT_EQ(
        s.Warnings[0],
        QString::fromUtf8("Les dossiers A, B et D gardent leurs archives dans le même répertoire "
                          "/var/lib/quillon/data/ : chacun n'y compte, n'y copie et n'y supprime que les "
                          "siennes, reconnues à leur fichier de contrôle."));
    EXPECT_EQ(s.Warnings[1], QString::fromUtf8("Les dossiers A et B copient leurs archives vers la même "
                                               "destination coffre:/srv/data : chacun n'y compte et n'y "
                                               "supprime que les siennes."));
    EXPECT_EQ(s.BackupDirShared, (QSet<QString>{"A", "B", "D"}));
    EXPECT_EQ(s.DestinationShared, (QSet<QString>{"A", "B"}));
    EXPECT_TRUE(SharedArchivePlaces({{"A", "/b/a/", "x:a"}, {"B", "/b/b/", "x:b"}}).Warnings.isEmpty());
}

// The one path every part of the program works on: absolute, and the file a link leads to; the link stays.
TEST(ArchivePlaces, DataBasePathFollowsTheLink) {
    TempDir dir;
    dir.write("real.fdb", "db");
    ASSERT_TRUE(QFile::link(dir.file("real.fdb"), dir.file("link.fdb")));
    ASSERT_TRUE(QFile::link(dir.file("link.fdb"), dir.file("link2.fdb")));
    ASSERT_TRUE(QFile::link(dir.file("gone.fdb"), dir.file("dangling.fdb")));
    EXPECT_EQ(ResolveDataBasePath(dir.file("real.fdb")), dir.file("real.fdb"));
    EXPECT_EQ(ResolveDataBasePath(dir.file("link2.fdb")), dir.file("real.fdb"));
    EXPECT_EQ(ResolveDataBasePath(dir.path() + "/./link.fdb"), dir.file("real.fdb"));
    EXPECT_EQ(ResolveDataBasePath(dir.file("dangling.fdb")), dir.file("gone.fdb"));
    EXPECT_EQ(ResolveDataBasePath("rel/x.fdb"), QDir::current().absoluteFilePath("rel/x.fdb"));
    EXPECT_EQ(ResolveDataBasePath(""), "");
    EXPECT_TRUE(QFileInfo(dir.file("link.fdb")).isSymLink());
}
