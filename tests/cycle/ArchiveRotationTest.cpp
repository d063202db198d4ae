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

// Rules by age date archives by their names, whatever order the files were made in: four hundred nights, a
// year of month-ends, nine weeks of Sundays, two weeks of nights. Another dossier's archive is not counted.
TEST(ArchiveRotation, PruningByAgeKeepsWhatTheRulesKeep) {
    TempDir dir;
    QStringList names;
    for (QDate d(2025, 11, 13); d <= QDate(2026, 12, 17); d = d.addDays(1))
        names.prepend(ArchiveName(QDateTime(d, QTime(20, 0, 0, 123))));
    CreateInOrder(dir, {names.last()}); // the oldest made last
    for (const QString& n : names.mid(0, names.size() - 1))
        dir.write(n, n.toUtf8());
    const QString theirs = ArchiveName(QDateTime(QDate(2025, 12, 1), QTime(21, 0)));
    dir.write(theirs, "theirs");
    QStringList deleted;
    T7zFiles files;
    PurgeArchives(
        dir.path() + "/", 3, files, [&](const QString& path) { deleted << QFileInfo(path).fileName(); },
        [&](const T7zFile& f) { return f.FileName != theirs; }, {.JOURS = 14, .SEMAINES = 9, .MOIS = 12},
        QDateTime(QDate(2026, 12, 17), QTime(21, 0)));
    QStringList kept;
    for (const QString& n : names)
        if (!deleted.contains(n))
            kept.prepend(n.mid(4, 8));
    EXPECT_EQ(kept,
              (QStringList{"20260131", "20260228", "20260331", "20260430", "20260531", "20260630", "20260731",
                           "20260831", "20260930", "20261025", "20261031", "20261101", "20261108", "20261115",
                           "20261122", "20261129", "20261130", "20261204", "20261205", "20261206", "20261207",
                           "20261208", "20261209", "20261210", "20261211", "20261212", "20261213", "20261214",
                           "20261215", "20261216", "20261217"}));
    EXPECT_FALSE(deleted.contains(theirs));
    // The youngest first, as the count does.
    EXPECT_EQ(deleted.first(), ArchiveName(QDateTime(QDate(2026, 12, 3), QTime(20, 0, 0, 123))));
}

// A clock set back names tonight's archive before the others: it stays all the same, by count or by age.
TEST(ArchiveRotation, TheArchiveJustStoredStays) {
    const QDateTime now(QDate(2026, 1, 2), QTime(21, 0));
    const QString tonight = ArchiveName(now);
    const struct {
        TRetention rules;
        int deleted; // by count the three oldest names go; by age the nights named after today stay
    } cases[] = {{{}, 3}, {{.JOURS = 2}, 0}};
    for (const auto& c : cases) {
        TempDir dir;
        for (int day = 10; day <= 14; ++day)
            dir.write(ArchiveName(QDateTime(QDate(2026, 12, day), QTime(20, 0))), "night");
        dir.write(tonight, "tonight");
        QStringList deleted;
        T7zFiles files;
        PurgeArchives(
            dir.path() + "/", 2, files, [&](const QString& path) { deleted << QFileInfo(path).fileName(); },
            {}, c.rules, now, dir.file(tonight));
        EXPECT_FALSE(deleted.contains(tonight)) << deleted.join(' ').toStdString();
        EXPECT_EQ(deleted.size(), c.deleted) << deleted.join(' ').toStdString();
    }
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
