#include "OffsiteCopy.h"
#include "SftpServer.h"
#include "TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// Archives as the cycle names them; each a different size.
QStringList MakeArchives(const TempDir& dir, std::initializer_list<const char*> stamps) {
    QDir().mkpath(dir.file("backup"));
    QStringList names;
    for (const char* stamp : stamps) {
        const QString name = QStringLiteral("SAV_%1.7z").arg(QLatin1String(stamp));
        QByteArray bytes(20000 + 1000 * int(names.size()), Qt::Uninitialized);
        for (char& b : bytes)
            b = char(QRandomGenerator::global()->generate());
        dir.write("backup/" + name, bytes);
        names << name;
    }
    return names;
}

QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList There(const TestSftpServer& sftp, const QString& folder) {
    return QDir(sftp.Root() + "/" + folder).entryList(QDir::Files, QDir::Name);
}

struct TRun {
    TOffsiteResult result;
    QStringList log;
};

// Every archive of the folder, and every one at the destination, the dossier's unless `theirs` says not.
TRun Copy(const QString& destination, const QString& config, int garder, const QString& backupDir,
          const QStringList& theirs = {}, const TRetention& rules = {}, const QDateTime& now = {}) {
    TOffsiteArchives archives;
    archives.BackupDir = backupDir;
    for (const QString& name : QDir(backupDir).entryList({"SAV_*.7z"}, QDir::Files, QDir::Name))
        if (!theirs.contains(name))
            archives.Local << name;
    archives.Owner = [&theirs](const QString& name, qint64) {
        return theirs.contains(name) ? TRemoteOwner::Other : TRemoteOwner::Dossier;
    };
    archives.Dated = [](const QString& name) {
        return QDateTime::fromString(name.mid(4, 18), QStringLiteral("yyyyMMdd_HHmmsszzz"));
    };
    TRun run;
    TOffsiteCopy copy(destination, config, garder);
    copy.SetRetention(rules, now);
    run.result = copy.Run(archives, [&](const QString& line) { run.log << line; });
    return run;
}

} // namespace

// What the destination lacks is sent and checked, byte for byte what the backup folder holds; what is
// there already is not sent again, unless it differs; nothing but archives leaves the folder.
TEST(OffsiteCopy, SendsWhatTheDestinationLacks) {
    TestSftpServer sftp;
    ASSERT_TRUE(sftp.Error().isEmpty()) << sftp.Error().toStdString();
    TempDir dir;
    const QStringList archives = MakeArchives(dir, {"20261214_200000123", "20261215_200000456"});
    dir.write("backup/notes.txt", "not an archive");
    dir.write("backup/SAV_20261216_200000789.7z.part", "being written");

    TRun first = Copy("dest:A", sftp.ConfigFile(), 3, dir.file("backup"));
    ASSERT_TRUE(first.result.Ok) << first.result.Reason.toStdString() << "\n"
                                 << first.log.join('\n').toStdString();
    first.result.Copied.sort();
    EXPECT_EQ(first.result.Copied, archives);
    EXPECT_EQ(There(sftp, "A"), archives);
    for (const QString& name : archives)
        EXPECT_EQ(Read(sftp.Root() + "/A/" + name), dir.read("backup/" + name)) << name.toStdString();
    EXPECT_TRUE(first.log.filter("rclone : ").size() > 0);
    EXPECT_FALSE(first.log.filter("0 differences found").isEmpty()) << first.log.join('\n').toStdString();

    const TRun again = Copy("dest:A", sftp.ConfigFile(), 3, dir.file("backup"));
    ASSERT_TRUE(again.result.Ok) << again.result.Reason.toStdString();
    EXPECT_TRUE(again.result.Copied.isEmpty());

    // A copy cut short at the destination is sent again.
    QFile cut(sftp.Root() + "/A/" + archives[0]);
    ASSERT_TRUE(cut.resize(100));
    const TRun mended = Copy("dest:A", sftp.ConfigFile(), 3, dir.file("backup"));
    ASSERT_TRUE(mended.result.Ok) << mended.result.Reason.toStdString();
    EXPECT_EQ(mended.result.Copied, QStringList{archives[0]});
    EXPECT_EQ(Read(sftp.Root() + "/A/" + archives[0]), dir.read("backup/" + archives[0]));
}

// GARDER archives stay at the destination, the newest by name; an older local archive is not sent only to
// be deleted, and files that are not archives are left alone.
TEST(OffsiteCopy, KeepsTheNewestAtTheDestination) {
    TestSftpServer sftp;
    ASSERT_TRUE(sftp.Error().isEmpty()) << sftp.Error().toStdString();
    TempDir dir;
    const QStringList archives =
        MakeArchives(dir, {"20261213_200000000", "20261214_200000000", "20261215_200000000"});
    QDir().mkpath(sftp.Root() + "/A");
    QFile older(sftp.Root() + "/A/SAV_20261201_200000000.7z"), foreign(sftp.Root() + "/A/LISEZMOI.txt");
    ASSERT_TRUE(older.open(QIODevice::WriteOnly) && foreign.open(QIODevice::WriteOnly));
    older.close();
    foreign.close();

    TRun run = Copy("dest:A", sftp.ConfigFile(), 2, dir.file("backup"));
    ASSERT_TRUE(run.result.Ok) << run.result.Reason.toStdString() << "\n" << run.log.join('\n').toStdString();
    run.result.Copied.sort();
    EXPECT_EQ(run.result.Copied, archives.mid(1));
    EXPECT_EQ(There(sftp, "A"), (QStringList{"LISEZMOI.txt"} + archives.mid(1)));
}

// Rules by age at the destination: months and days over more than a year, what the local folder still holds
// that they keep is sent, the rest there deleted; another dossier's old archive stays. The same archives with
// GARDER alone: the newest by count, as before.
TEST(OffsiteCopy, KeepsByAgeAtTheDestination) {
    TestSftpServer sftp;
    ASSERT_TRUE(sftp.Error().isEmpty()) << sftp.Error().toStdString();
    TempDir dir;
    const QStringList local =
        MakeArchives(dir, {"20250930_200000000", "20261031_200000000", "20261130_200000000",
                           "20261215_200000000", "20261216_200000000", "20261217_200000000"});
    QDir().mkpath(sftp.Root() + "/A");
    for (const char* old :
         {"SAV_20251031_200000000.7z", "SAV_20260131_200000000.7z", "SAV_20260228_200000000.7z",
          "SAV_20260201_200000000.7z", "SAV_20251130_200000000.7z"}) {
        QFile f(sftp.Root() + "/A/" + old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QDateTime now(QDate(2026, 12, 17), QTime(21, 0));
    TRun run = Copy("dest:A", sftp.ConfigFile(), 2, dir.file("backup"), {"SAV_20251031_200000000.7z"},
                    {.JOURS = 2, .MOIS = 12}, now);
    ASSERT_TRUE(run.result.Ok) << run.result.Reason.toStdString() << "\n" << run.log.join('\n').toStdString();
    EXPECT_EQ(There(sftp, "A"),
              (QStringList{"SAV_20251031_200000000.7z", "SAV_20260131_200000000.7z",
                           "SAV_20260228_200000000.7z", local[1], local[2], local[4], local[5]}));

    run = Copy("dest:A", sftp.ConfigFile(), 2, dir.file("backup"), {"SAV_20251031_200000000.7z"});
    ASSERT_TRUE(run.result.Ok) << run.result.Reason.toStdString();
    EXPECT_EQ(There(sftp, "A"), (QStringList{"SAV_20251031_200000000.7z", local[4], local[5]}));
}

// Another dossier's archives in the same folders are neither sent nor counted nor deleted, however old:
// the dossier keeps its own GARDER newest.
TEST(OffsiteCopy, LeavesAnotherDossiersArchives) {
    TestSftpServer sftp;
    ASSERT_TRUE(sftp.Error().isEmpty()) << sftp.Error().toStdString();
    TempDir dir;
    const QStringList archives = MakeArchives(
        dir, {"20261212_200000000", "20261213_200000000", "20261214_200000000", "20261215_200000000"});
    const QStringList theirs{archives[0], archives[2]};
    QDir().mkpath(sftp.Root() + "/A");
    // Older than everything: one of theirs, and one of the dossier's sent an earlier night.
    QFile older(sftp.Root() + "/A/SAV_20261201_200000000.7z");
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.close();
    ASSERT_TRUE(QFile::copy(dir.file("backup/" + archives[1]), sftp.Root() + "/A/" + archives[1]));

    TRun run = Copy("dest:A", sftp.ConfigFile(), 1, dir.file("backup"),
                    theirs + QStringList{"SAV_20261201_200000000.7z"});
    ASSERT_TRUE(run.result.Ok) << run.result.Reason.toStdString() << "\n" << run.log.join('\n').toStdString();
    EXPECT_EQ(run.result.Copied, QStringList{archives[3]});
    EXPECT_EQ(There(sftp, "A"), (QStringList{"SAV_20261201_200000000.7z", archives[3]}));
    EXPECT_EQ(run.log.filter("archive laissée").size(), 1) << run.log.join('\n').toStdString();
}

// A destination that does not answer: rclone's reason, soon, and nothing kept from it; back up, the next
// copy catches up.
TEST(OffsiteCopy, DestinationDownThenBack) {
    TestSftpServer sftp;
    ASSERT_TRUE(sftp.Error().isEmpty()) << sftp.Error().toStdString();
    TempDir dir;
    const QStringList archives = MakeArchives(dir, {"20261214_200000000", "20261215_200000000"});
    sftp.Stop();
    QElapsedTimer timer;
    timer.start();
    const TRun down = Copy("dest:A", sftp.ConfigFile(), 3, dir.file("backup"));
    EXPECT_FALSE(down.result.Ok);
    EXPECT_TRUE(down.result.Reason.contains("connection refused")) << down.result.Reason.toStdString();
    EXPECT_LT(timer.elapsed(), 60000);

    ASSERT_TRUE(sftp.Start()) << sftp.Error().toStdString();
    const TRun back = Copy("dest:A", sftp.ConfigFile(), 3, dir.file("backup"));
    ASSERT_TRUE(back.result.Ok) << back.result.Reason.toStdString();
    EXPECT_EQ(There(sftp, "A"), archives);
}

// Settings that cannot work give one clear line and no copy, at once; a folder without archives asks
// nothing of the destination.
TEST(OffsiteCopy, SettingsErrorsGiveOneLine) {
    TempDir dir, empty;
    MakeArchives(dir, {"20261215_200000000"});
    const QString config = dir.write("rclone.conf", "[dest]\ntype = local\n");
    const struct {
        const char* name;
        QString destination;
        QString config;
        bool noRclone;
        const char* says;
    } cases[] = {
        {"no colon", dir.file("remote"), config, false, "n'est pas une destination rclone"},
        {"an option", "--dry-run:x", config, false, "n'est pas une destination rclone"},
        {"missing configuration", "dest:" + dir.file("remote"), dir.file("nowhere.conf"), false,
         "RCLONE_CONFIG"},
        {"rclone not installed", "dest:" + dir.file("remote"), config, true, "rclone introuvable"},
    };
    const QByteArray path = qgetenv("PATH");
    for (const auto& c : cases) {
        if (c.noRclone)
            qputenv("PATH", QFile::encodeName(empty.path()));
        QElapsedTimer timer;
        timer.start();
        const TRun run = Copy(c.destination, c.config, 3, dir.file("backup"));
        qputenv("PATH", path);
        EXPECT_FALSE(run.result.Ok) << c.name;
        EXPECT_TRUE(run.result.Reason.contains(QString::fromUtf8(c.says)))
            << c.name << ": " << run.result.Reason.toStdString();
        EXPECT_EQ(run.log.size(), 1) << c.name << ": " << run.log.join('\n').toStdString();
        EXPECT_LT(timer.elapsed(), 20000) << c.name;
        EXPECT_FALSE(QFileInfo::exists(dir.file("remote"))) << c.name;
    }

    // No archive yet (an attempt that failed before its first): nothing the destination lacks.
    const TRun none = Copy("dest:" + dir.file("remote"), config, 3, empty.path());
    EXPECT_TRUE(none.result.Ok) << none.result.Reason.toStdString();
    EXPECT_TRUE(none.log.filter("rclone : ").isEmpty());
}
