#include "ArchiveRotation.h"
#include "Exception.h"
#include "TempDir.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

// Creates the files one after the other, so that their creation times follow the given order.
void CreateInOrder(const TempDir& dir, const QStringList& names) {
    for (const QString& n : names) {
        dir.write(n, n.toUtf8());
        QThread::msleep(15);
    }
}

} // namespace

TEST(ArchiveRotation, BackupDirectoryPlaceholder) {
    struct Case {
        const char *backupDir, *database, *expected;
    } cases[] = {
        {"/b/<DOSSIER>", "/srv/DB1/VELMORA.GDB", "/b/DB1/"},
        {"/b/<dossier>/", "/srv/DB1/VELMORA.GDB", "/b/DB1/"},
        {"/b/<DoSsIeR>", "/srv/DB1/VELMORA.GDB", "/b/DB1/"},
        {"/b/<DOSSIER>/<DOSSIER>", "/srv/DB1/VELMORA.GDB", "/b/DB1/<DOSSIER>/"},
        {"/b/x<DOSSIER>", "/VELMORA.GDB", "/b/x/"}, // a database at the root: an empty name
        {"/b", "/srv/DB1/VELMORA.GDB", "/b/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BackupDirectory(c.backupDir, c.database), QString(c.expected)) << c.backupDir;
}

TEST(ArchiveRotation, RelativeDirectoryIsCreatedUnderTheCurrentFolder) {
    TempDir dir;
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString b = BackupDirectory("backup/<DOSSIER>", "/srv/DB1/VELMORA.GDB");
    CreateBackupDirectory(b);
    QDir::setCurrent(old);
    EXPECT_EQ(b, QDir(dir.path()).absoluteFilePath("backup/DB1") + "/");
    EXPECT_TRUE(QFileInfo(dir.file("backup/DB1")).isDir());
}

TEST(ArchiveRotation, ArchiveName) {
    EXPECT_EQ(ArchiveName(QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59, 123))),
              "SAV_20240131_235959123.7z");
    EXPECT_EQ(ArchiveName(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 8))), "SAV_20260304_050607008.7z");
}

TEST(ArchiveRotation, SortKeepsEqualTimesInListingOrder) {
    const QDateTime t0(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    T7zFiles files{{"d", t0.addSecs(3)}, {"a", t0}, {"c", t0.addSecs(1)}, {"b", t0}, {"e", t0.addSecs(1)}};
    Sort7zFiles(files);
    QStringList order;
    for (const auto& f : files)
        order << f.FileName;
    EXPECT_EQ(order, (QStringList{"a", "b", "c", "e", "d"}));
}

TEST(ArchiveRotation, PruningKeepsTheNewest) {
    TempDir dir;
    // Names in another order than their creation; a foreign archive counts too.
    CreateInOrder(dir, {"SAV_3.7z", "foreign.7z", "SAV_1.7z", "SAV_5.7z", "SAV_2.7z"});
    dir.write("notes.txt", "not an archive");
    QDir(dir.path()).mkdir("folder.7z");
    QStringList deleted;
    T7zFiles files;
    PurgeArchives(dir.path() + "/", 3, files, [&](const QString& path) {
        deleted << QFileInfo(path).fileName();
        StrictDelete(path);
    });
    EXPECT_EQ(deleted, (QStringList{"foreign.7z", "SAV_3.7z"})); // the younger of the two first
    EXPECT_EQ(QDir(dir.path()).entryList({"*.7z"}, QDir::Files, QDir::Name),
              (QStringList{"SAV_1.7z", "SAV_2.7z", "SAV_5.7z"}));
    EXPECT_TRUE(files.isEmpty());

    deleted.clear();
    PurgeArchives(dir.path() + "/", 3, files, [&](const QString& path) { deleted << path; });
    PurgeArchives(dir.path() + "/", 15, files, [&](const QString& path) { deleted << path; });
    EXPECT_TRUE(deleted.isEmpty());
}

TEST(ArchiveRotation, FailedDeletionStopsThePruning) {
    TempDir dir;
    CreateInOrder(dir, {"a.7z", "b.7z", "c.7z", "d.7z"});
    T7zFiles files;
    int calls = 0;
    EXPECT_THROW(PurgeArchives(dir.path() + "/", 1, files,
                               [&](const QString& path) {
                                   ++calls;
                                   throw EInOutError("Impossible de supprimer " + path);
                               }),
                 EInOutError);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(files.size(), 4);
    EXPECT_THROW(StrictDelete(dir.file("missing.7z")), EInOutError);
}
