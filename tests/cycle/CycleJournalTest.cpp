/*
 * Checks how the journal of a cycle or restore is written, located, and accepted or refused when
 * it is read back. A TCycleJournal goes to disk as key=value lines and comes back through Load or
 * Parse; the tests edit those lines, move the file or change its rights, and look at the answer.
 * JournalPath and JournalPaths give a journal's place, TJournalIndex lists the open ones,
 * LoadOwnJournal judges the file itself and JournalOutOfBounds judges what it names. An absent
 * journal gives an empty optional, whereas one that is present but unfit to load raises an
 * exception.
 */
#include "CycleJournal.h"
#include "Exception.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The round trip uses folders with a space in their name and values other than the defaults, so a
// path cut at a blank or a checked field left out of the file shows up as a mismatch.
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
    // A journal left at its defaults writes BACKUP_MAX=3 and BACKUP_Compression_7Z=1, the very
    // lines the damage table of the next test looks for. Reading back 7 and 5 therefore proves
    // that the values came from the file.
    j.BACKUP_MAX = 7;
    j.BACKUP_Compression_7Z = 5;
    j.Retention = {.JOURS = 14, .SEMAINES = 9, .MOIS = 12};
    const QString path = dir.file("journal");
    j.Save(path);

    const auto back = TCycleJournal::Load(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Stage, TJournalStage::Committed);
    EXPECT_EQ(back->DataBase, j.DataBase);
    EXPECT_EQ(back->StoppedService, "tavo-d1");
    EXPECT_EQ(back->BACKUP_MAX, 7);
    EXPECT_EQ(back->BACKUP_Compression_7Z, 5);
    EXPECT_EQ(back->Retention, j.Retention) << "a recovery prunes as the attempt would have";
    EXPECT_FALSE(back->Restore());
    // Without a properties file the archive holds the backup, its control and the kept database.
    EXPECT_EQ(back->ArchiveFiles(), (QStringList{j.GbkFile, j.ControlFile, j.KeptDataBase}));

    // Only j changes from here on. back is a separate object that still describes the first save,
    // so the WorkFiles() checks that end this test concern the journal that is not a restore.
    j.Kind = TWorkKind::Restore;
    j.ChangeFile = dir.file("D 1/backup/PT1.NBK");
    j.Save(path);
    EXPECT_TRUE(TCycleJournal::Load(path)->Restore());
    EXPECT_EQ(TCycleJournal::Load(path)->ChangeFile, j.ChangeFile);
    // No field set above holds this name: WorkFiles() derives it by adding ".part" to ArchivePath,
    // so that a half-written archive counts among the work files too.
    EXPECT_TRUE(back->WorkFiles().contains(j.ArchivePath + ".part"));
    EXPECT_FALSE(back->WorkFiles().contains(j.OldFile)) << "the original is never a work file";
}

// A value missing or out of bounds is never read as a default: a recovery must not act on a guess.
TEST(CycleJournal, MissingAndUnreadableJournals) {
    TempDir dir;
    // No file at all is an ordinary answer, an empty optional, and not an error. The damaged
    // journals below must throw instead, which keeps "nothing to repair" apart from "cannot tell".
    EXPECT_FALSE(TCycleJournal::Load(dir.file("none")).has_value());
    // Stage, BACKUP_MAX, the compression, RolledBack and the retention keep their defaults,
    // because the table below searches for their exact text, such as "Stage=started" or
    // "RolledBack=0". A changed default has to be changed there as well.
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
        // The text to look for in the good journal and what takes its place. An empty replacement
        // drops the whole line, since the newline is part of the searched text: BACKUP_MAX is
        // tried both missing and as 0, which is out of range.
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
        {"GARDER_MOIS=0\n", "GARDER_MOIS=-1\n"},
    };
    for (const auto& d : damages) {
        QByteArray text = good;
        // Without this check, a line that is no longer written that way would leave the text
        // undamaged, and the failure would wrongly point at Load instead of at the table.
        ASSERT_TRUE(text.contains(d.from)) << d.from.toStdString();
        text.replace(d.from, d.to);
        dir.write("bad", text);
        EXPECT_THROW(TCycleJournal::Load(dir.file("bad")), EInOutError) << d.to.toStdString();
    }
    // Earlier versions knew no rule by age, nor restores from restore points: their journals prune by count.
    QByteArray earlier = good;
    // These four lines are the exceptions to the strict reading above: they may be missing, though
    // a bad value is still refused, as GARDER_MOIS=-1 shows. They are removed together, so the
    // result has no retention by age and no change file.
    for (const char* key : {"GARDER_JOURS=0\n", "GARDER_SEMAINES=0\n", "GARDER_MOIS=0\n", "ChangeFile=\n"}) {
        ASSERT_TRUE(earlier.contains(key));
        earlier.replace(key, "");
    }
    dir.write("earlier", earlier);
    EXPECT_FALSE(TCycleJournal::Load(dir.file("earlier"))->Retention.ByAge());
}

// Found at start whatever the settings say: added once, with the service its cycle stopped once it did,
// removed by its journal's path, kept private; an index of an earlier version, without services, still reads.
TEST(CycleJournal, IndexOfOpenJournals) {
    TempDir dir;
    TJournalIndex index(dir.file("quillon.journaux"));
    EXPECT_TRUE(index.Entries().empty());
    index.Add({"A", "/srv/A/VELMORA.GDB", "/state/A.journal", ""});
    index.Add({"B b", "/srv/B b/X.GDB", "/state/X.journal", ""});
    // Same journal path as the first entry, now with a service. The entry is updated where it
    // stands: the count stays at 2 and position 0 goes from no service to "tavo-a", while "B b"
    // keeps position 1.
    index.Add({"A", "/srv/A/VELMORA.GDB", "/state/A.journal", "tavo-a"});
    ASSERT_EQ(index.Entries().size(), 2u);
    EXPECT_EQ(index.Entries()[0].Service, "tavo-a");
    EXPECT_EQ(index.Entries()[1].DataBase, "/srv/B b/X.GDB");
    // In Qt's permission flags the hexadecimal digits stand for owner, user, group and others, so
    // 0x0077 keeps the last two. A result of 0 means that neither the group nor other accounts
    // have any right on the index.
    EXPECT_EQ((QFile::permissions(dir.file("quillon.journaux")) & QFileDevice::Permissions(0x0077)).toInt(),
              0);
    index.Remove("/state/A.journal");
    ASSERT_EQ(index.Entries().size(), 1u);
    EXPECT_EQ(index.Entries()[0].Dossier, "B b");

    // Three fields separated by tabs, in the order folder name, database, journal, with no fourth
    // one for the service. Entries() must give an empty Service for such a line and not drop it.
    dir.write("earlier.journaux", "C\t/srv/C/X.GDB\t/srv/C/backup/X.GDB.journal\n");
    const auto earlier = TJournalIndex(dir.file("earlier.journaux")).Entries();
    ASSERT_EQ(earlier.size(), 1u);
    EXPECT_EQ(earlier[0].Journal, "/srv/C/backup/X.GDB.journal");
    EXPECT_EQ(earlier[0].Service, "");

    // FileFor reads this variable, which systemd may set for a service, so it is cleared first:
    // the next two results must depend on the settings path alone. A file in /etc/quillon leads to
    // /var/lib/quillon, one elsewhere to its own folder.
    qunsetenv("STATE_DIRECTORY");
    EXPECT_EQ(TJournalIndex::FileFor("/etc/quillon/quillon.ini"), "/var/lib/quillon/quillon.journaux");
    EXPECT_EQ(TJournalIndex::FileFor("/srv/q/quillon.ini"), "/srv/q/quillon.journaux");
    // systemd separates several state directories with colons. The first one is taken, and it wins
    // over the folder of the settings file, /srv/q here.
    qputenv("STATE_DIRECTORY", "/var/lib/quillon:/var/lib/other");
    EXPECT_EQ(TJournalIndex::FileFor("/srv/q/quillon.ini"), "/var/lib/quillon/quillon.journaux");
    // The environment belongs to the whole process, so a value left behind would reach the tests
    // that run later.
    qunsetenv("STATE_DIRECTORY");
}

// In the program's state folder, beside the index, one per database even for two databases of the same
// name; beside the database only without an index, as earlier versions kept it.
TEST(CycleJournal, KeptBesideTheIndex) {
    const QString index = "/var/lib/quillon/quillon.journaux";
    const QString a = JournalPath(index, "/srv/A/VELMORA.GDB");
    EXPECT_TRUE(a.startsWith("/var/lib/quillon/quillon.journaux.d/VELMORA.GDB-")) << a.toStdString();
    EXPECT_TRUE(a.endsWith(".journal"));
    // Both databases are called VELMORA.GDB, so the part after the dash has to depend on the
    // folder as well. The next check asks for the same path on a second call: a name that varied
    // could not be found again after a restart.
    EXPECT_NE(a, JournalPath(index, "/srv/B/VELMORA.GDB"));
    EXPECT_EQ(JournalPath(index, "/srv/A/VELMORA.GDB"), a);
    EXPECT_EQ(JournalPath("", "/srv/bases/A/VELMORA.GDB"), "/srv/bases/A/backup/VELMORA.GDB.journal");
    // A relative database path is resolved against the current directory, so the journal's path
    // comes out absolute.
    EXPECT_EQ(LegacyJournalPath("rel/X.GDB"), QDir::current().absoluteFilePath("rel/backup/X.GDB.journal"));
}

namespace {

// A journal that JournalOutOfBounds accepts with the bounds of the next test: its work files lie
// beside /srv/A/VELMORA.GDB or in its backup folder. The cases there each spoil a copy of it, so a
// change to one of these values can alter which field a case is refused for.
TCycleJournal CycleJournal() {
    TCycleJournal j;
    j.DataBase = "/srv/A/VELMORA.GDB";
    j.StoppedService = "tavo-a";
    j.TmpFile = "/srv/A/VELMORA.TMP";
    j.OldFile = "/srv/A/VELMORA.OLD";
    j.NewFile = "/srv/A/VELMORA.NEW";
    j.GbkFile = "/srv/A/backup/SAV.GBK";
    j.ControlFile = "/srv/A/backup/SAV_CONTROLE.txt";
    j.PropertiesCopy = "/srv/A/backup/a.properties";
    j.KeptDataBase = "/srv/A/backup/VELMORA.OLD";
    j.ArchivePath = "/srv/A/backup/SAV_20261217_210503007.7z";
    j.BackupDirectory = "/srv/archives/A/";
    return j;
}

// RESTORE rebuilding the database from a restore point's page copies.
TCycleJournal PointRestoreJournal() {
    // TmpFile, OldFile, ArchivePath and BackupDirectory stay empty, and empty fields are accepted
    // here. The two .NBK names are what set this journal apart: the same names in a night's
    // journal are refused further down.
    TCycleJournal j;
    j.Kind = TWorkKind::Restore;
    j.DataBase = "/srv/A/VELMORA.GDB";
    j.NewFile = "/srv/A/VELMORA.NEW";
    j.GbkFile = "/srv/A/backup/PT0.NBK";
    j.ChangeFile = "/srv/A/backup/PT1.NBK";
    j.ControlFile = "/srv/A/backup/SAV_CONTROLE.txt";
    return j;
}

} // namespace

// A journal acts only on what its cycle would have touched: the work names of its database, the dossier's
// backup folder and service. Anything else, and nothing of it is acted on.
TEST(CycleJournal, NamesOnlyItsDatabasesWorkFiles) {
    // In order: the known databases, the backup folders, the services. A journal is compared with
    // these lists and with names worked out from its database, not with what exists on the disk.
    const TJournalBounds bounds{{"/srv/A/VELMORA.GDB"}, {"/srv/archives/A/"}, {"tavo-a"}};
    const struct {
        const char* name;
        // Applied to a fresh copy of the valid journal. Most cases change one field, so that the
        // refusal can be put down to it.
        std::function<void(TCycleJournal&)> change;
        const char* refused; // in the reason; empty: accepted
    } cases[] = {
        {"as the cycle writes it", [](TCycleJournal&) {}, ""},
        {"no service, no properties",
         [](TCycleJournal& j) { j.StoppedService.clear(), j.PropertiesCopy.clear(); }, ""},
        {"another database", [](TCycleJournal& j) { j.DataBase = "/etc/shadow"; }, "/etc/shadow"},
        {"a work file elsewhere", [](TCycleJournal& j) { j.TmpFile = "/root/.ssh/authorized_keys"; },
         "TmpFile"},
        {"the old file elsewhere", [](TCycleJournal& j) { j.OldFile = "/srv/A/../B/VELMORA.OLD"; },
         "OldFile"},
        {"another backup", [](TCycleJournal& j) { j.GbkFile = "/srv/A/backup/other.GBK"; }, "GbkFile"},
        {"a control file up", [](TCycleJournal& j) { j.ControlFile = "/srv/A/SAV_CONTROLE.txt"; },
         "ControlFile"},
        {"a journal as properties",
         [](TCycleJournal& j) { j.PropertiesCopy = "/srv/A/backup/X.GDB.journal"; }, "PropertiesCopy"},
        {"a kept database elsewhere", [](TCycleJournal& j) { j.KeptDataBase = "/var/lib/x/VELMORA.OLD"; },
         "KeptDataBase"},
        {"an archive not named so", [](TCycleJournal& j) { j.ArchivePath = "/srv/A/backup/notes.7z"; },
         "ArchivePath"},
        {"another backup folder", [](TCycleJournal& j) { j.BackupDirectory = "/home/"; }, "BackupDirectory"},
        {"another service", [](TCycleJournal& j) { j.StoppedService = "ssh"; }, "ssh"},
        {"a restore in place",
         [](TCycleJournal& j) {
             // Starts from an empty journal, as the night's TmpFile, ArchivePath and service would
             // otherwise remain in the restore's journal and blur what is being accepted.
             j = TCycleJournal{};
             j.Kind = TWorkKind::Restore;
             j.DataBase = "/srv/A/VELMORA.GDB";
             j.OldFile = "/srv/A/VELMORA_AVANT_RESTAURATION_20261217_210503.GDB";
             j.NewFile = "/srv/A/VELMORA.NEW";
             j.GbkFile = "/srv/A/backup/SAV.GBK";
             j.ControlFile = "/srv/A/backup/SAV_CONTROLE.txt";
         },
         ""},
        {"a restore that kept its verified database aside",
         [](TCycleJournal& j) {
             j = TCycleJournal{};
             j.Kind = TWorkKind::Restore;
             j.RolledBack = true;
             j.DataBase = "/srv/A/VELMORA.GDB";
             j.GbkFile = "/srv/A/backup/SAV.GBK";
         },
         ""},
        {"a restore from a restore point", [](TCycleJournal& j) { j = PointRestoreJournal(); }, ""},
        {"a restore's change copy elsewhere",
         [](TCycleJournal& j) {
             j = PointRestoreJournal();
             j.ChangeFile = "/srv/A/PT1.NBK";
         },
         "ChangeFile"},
        {"a night's backup named as a page copy",
         [](TCycleJournal& j) { j.GbkFile = "/srv/A/backup/PT0.NBK"; }, "GbkFile"},
        {"a night with a change copy", [](TCycleJournal& j) { j.ChangeFile = "/srv/A/backup/PT1.NBK"; },
         "ChangeFile"},
        {"a restore keeping the original elsewhere",
         [](TCycleJournal& j) {
             // The file name has the form accepted in the in-place restore above, and only the
             // folder differs: a well-formed name does not make up for a place outside the
             // database's folder.
             j.Kind = TWorkKind::Restore;
             j.OldFile = "/tmp/VELMORA_AVANT_RESTAURATION_20261217_210503.GDB";
         },
         "OldFile"},
    };
    for (const auto& c : cases) {
        TCycleJournal j = CycleJournal();
        c.change(j);
        const QString why = JournalOutOfBounds(j, bounds);
        // Accepted and refused need separate checks, because contains("") holds for any string: an
        // expected acceptance tested that way would pass whatever reason came back.
        if (QByteArray(c.refused).isEmpty())
            EXPECT_EQ(why, QString()) << c.name;
        else
            EXPECT_TRUE(why.contains(c.refused)) << c.name << ": " << why.toStdString();
    }
    // A restore into another file works in the dossier's work folder.
    TCycleJournal elsewhere;
    elsewhere.Kind = TWorkKind::Restore;
    // Here the new file is the database itself, with nothing to rename afterwards. The backup lies
    // under /srv/A although the database is in /srv/essai; it passes with both databases in the
    // bounds. The lists of folders and services can be empty as the journal names neither.
    elsewhere.DataBase = elsewhere.NewFile = "/srv/essai/VELMORA.GDB";
    elsewhere.GbkFile = "/srv/A/backup/SAV.GBK";
    EXPECT_EQ(JournalOutOfBounds(elsewhere, {{"/srv/A/VELMORA.GDB", "/srv/essai/VELMORA.GDB"}, {}, {}}), "");
}

// Each kind of work on one database keeps a journal of its own; the night's keeps the name earlier versions
// gave it, and a journal says its kind, one of earlier versions by whether it was a restore.
TEST(CycleJournal, EachKindOfWorkHasItsOwn) {
    const QString index = "/var/lib/quillon/quillon.journaux", db = "/srv/A/VELMORA.GDB";
    // The list runs from the night's journal beside the index to the older place in the database's
    // backup folder, so code that looks for leftover work finds both with one call.
    const QStringList all = JournalPaths(index, db);
    EXPECT_EQ(all.size(), 5) << all.join('\n').toStdString();
    EXPECT_EQ(all.first(), JournalPath(index, db));
    EXPECT_TRUE(QRegularExpression("/VELMORA\\.GDB-[0-9a-f]{8}\\.journal$").match(all.first()).hasMatch());
    EXPECT_EQ(all.last(), "/srv/A/backup/VELMORA.GDB.journal");
    EXPECT_NE(JournalPath({}, db, TWorkKind::Restore), JournalPath({}, db));

    TempDir dir;
    const QString path = dir.file("journal");
    TCycleJournal j = CycleJournal();
    // A drill is saved as Kind=exercice together with Restore=1, and the cases below edit these
    // two lines. With Kind removed, Restore=1 alone reads as a restore: the drill can no longer be
    // told apart.
    j.Kind = TWorkKind::Drill;
    j.Save(path);
    EXPECT_EQ(TCycleJournal::Load(path)->Kind, TWorkKind::Drill);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    f.close();
    struct Case {
        const char* name;
        QByteArray from, to;
        // The kind Parse must return, or none when it must throw. Kind=nuit beside the remaining
        // Restore=1 is a contradiction, and is refused rather than settled in favour of either
        // line.
        std::optional<TWorkKind> kind; // none: refused
    } cases[] = {
        {"earlier restore", "Kind=exercice\n", "", TWorkKind::Restore},
        {"earlier night", "Kind=exercice\nRestore=1", "Restore=0", TWorkKind::Night},
        {"unknown kind", "Kind=exercice", "Kind=autre", std::nullopt},
        {"a restore that says night", "Kind=exercice", "Kind=nuit", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray changed = text;
        // For the case that changes both lines, each is replaced on its own, so the test does not
        // depend on them being next to each other in the file.
        if (c.from.contains("Restore=1")) {
            changed.replace("Kind=exercice\n", "");
            changed.replace("Restore=1", c.to);
        } else {
            changed.replace(c.from, c.to);
        }
        if (c.kind)
            EXPECT_EQ(TCycleJournal::Parse(path, changed).Kind, *c.kind);
        else
            EXPECT_THROW(TCycleJournal::Parse(path, changed), EInOutError);
    }
}

// A journal is read when the program alone wrote it: in its journals' folder, or beside the database as
// earlier versions kept it when it is root's and private in root's own work folder, whoever owns the
// database's folder above (the server's account must write it), and listed in the index once there is one.
TEST(CycleJournal, ReadOnlyFromTheProgramsOwnHands) {
    // chown to another account needs root, so other users skip the test. Run as root, it also
    // needs an account named firebird and fails without one.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the administrator to give files to another account";
    const passwd* server = ::getpwnam("firebird");
    ASSERT_NE(server, nullptr);
    TempDir dir; // private to root, under /tmp
    const QString index = dir.file("state/quillon.journaux");
    TCycleJournal j = CycleJournal();
    // Takes a full path, unlike give and mode, which take one relative to the temporary folder. It
    // creates the missing folders, saves the valid journal there and returns the path.
    const auto place = [&](const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        j.Save(path);
        return path;
    };
    const auto give = [&](const QString& path) {
        EXPECT_EQ(::chown(QFile::encodeName(dir.file(path)).constData(), server->pw_uid, server->pw_gid), 0);
    };
    const auto mode = [&](const QString& path, int mode) {
        EXPECT_EQ(::chmod(QFile::encodeName(dir.file(path)).constData(), mode_t(mode)), 0);
    };
    const QString own = place(JournalPath(index, j.DataBase));
    EXPECT_TRUE(LoadOwnJournal(own, index).has_value());
    EXPECT_FALSE(LoadOwnJournal(dir.file("state/none.journal"), index).has_value());

    // The usual places of an earlier version's journal: the database's folder the server's, or open to it.
    const QString serversFolder = place(dir.file("fbdb/backup/VELMORA.GDB.journal"));
    // Only the upper folder changes hands: backup and the journal in it remain root's. That is the
    // accepted layout, in contrast with fb/backup below, where the work folder and the file are
    // given away.
    give("fbdb");
    mode("fbdb", 0750);
    const QString sharedFolder = place(dir.file("db/backup/VELMORA.GDB.journal"));
    ASSERT_EQ(::chown(QFile::encodeName(dir.file("db")).constData(), 0, server->pw_gid), 0);
    mode("db", 0775);
    for (const QString& p : {serversFolder, sharedFolder})
        EXPECT_TRUE(LoadOwnJournal(p, index).has_value()) << p.toStdString();

    const QString theirs = place(dir.file("fb/backup/VELMORA.GDB.journal"));
    give("fb/backup");
    give("fb/backup/VELMORA.GDB.journal");
    const QString openFolder = place(dir.file("open/backup/VELMORA.GDB.journal"));
    mode("open/backup", 0770);
    const QString openFile = place(dir.file("readable/backup/VELMORA.GDB.journal"));
    mode("readable/backup/VELMORA.GDB.journal", 0640);
    QDir().mkpath(dir.file("link/backup"));
    // Both links lead to the journal in db/backup, which was accepted just above under its real
    // path. The refusal can thus come only from the link, tried once as the file itself and once
    // as the folder holding it.
    ASSERT_TRUE(QFile::link(sharedFolder, dir.file("link/backup/VELMORA.GDB.journal")));
    QDir().mkpath(dir.file("linkedfolder"));
    ASSERT_TRUE(QFile::link(dir.file("db/backup"), dir.file("linkedfolder/backup")));

    const struct {
        QString path;
        const char* says;
    } refused[] = {
        {theirs, "appartient à firebird"},
        {openFolder, "modifiable par d'autres comptes (droits 0770)"},
        {openFile, "n'est pas privé à son propriétaire (droits 0640)"},
        {dir.file("link/backup/VELMORA.GDB.journal"), "lien symbolique"},
        {dir.file("linkedfolder/backup/VELMORA.GDB.journal"), "lien symbolique"},
    };
    for (const auto& r : refused) {
        try {
            LoadOwnJournal(r.path, index);
            ADD_FAILURE() << r.path.toStdString() << " was read";
        } catch (const EJournalRefused& e) {
            // The message must name the path that was asked for, which for the two links is the
            // link's own and not its target's.
            EXPECT_TRUE(e.Message().contains(r.path)) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(r.says))) << e.Message().toStdString();
        }
    }

    // Once the program keeps an index, only the journals it lists.
    TJournalIndex(index).Add({"A", j.DataBase, sharedFolder, {}});
    EXPECT_TRUE(LoadOwnJournal(sharedFolder, index).has_value());
    try {
        // This same file was accepted earlier with the same arguments. What changed is that the
        // index now exists and lists another journal, so being listed becomes a condition on top
        // of owner and rights.
        LoadOwnJournal(serversFolder, index);
        ADD_FAILURE() << "a journal the index does not list was read";
    } catch (const EJournalRefused& e) {
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8("absent de l'index des journaux")))
            << e.Message().toStdString();
    }
}

// A journal swapped, as fast as can be, with a link to another one: what is read is always the file that
// was checked, never what the link leads to.
TEST(CycleJournal, JournalSwappedForALinkIsNeverReadThroughIt) {
    TempDir dir;
    const QString index = dir.file("state/quillon.journaux");
    TCycleJournal j = CycleJournal();
    const QString path = dir.file("root/backup/VELMORA.GDB.journal");
    QDir().mkpath(dir.file("root/backup"));
    j.Save(path);
    // The service name marks which file was read: "tavo-a" in the journal saved at path,
    // "their-unit" in the one behind the link. The two are otherwise the same.
    j.StoppedService = "their-unit";
    j.Save(dir.file("theirs.journal"));
    const QString swap = dir.file("root/backup/swap");
    ASSERT_TRUE(QFile::link(dir.file("theirs.journal"), swap));

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const QByteArray a = QFile::encodeName(path), b = QFile::encodeName(swap);
        // RENAME_EXCHANGE swaps the two names in one step, so path is at no moment missing: it is
        // either the real journal or the link. Each round gives the reader another chance to be
        // caught between checking and reading.
        while (!stop)
            ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
    });
    int read = 0, readTheirs = 0;
    for (int i = 0; i < 20000; ++i) {
        try {
            // Three outcomes can occur: the real journal is read, the link is refused by the
            // exception caught below, or the other journal is read, which is the failure being
            // counted.
            const std::optional<TCycleJournal> loaded = LoadOwnJournal(path, index);
            read += loaded.has_value();
            readTheirs += loaded && loaded->StoppedService == "their-unit";
        } catch (const EJournalRefused&) {
        }
    }
    // Has to come before join(), as the other thread loops until it sees this flag.
    stop = true;
    swapper.join();
    // Guards the next check: if each attempt had been refused, readTheirs would be 0 without a
    // single journal having been read.
    EXPECT_GT(read, 0);
    EXPECT_EQ(readTheirs, 0);
}
