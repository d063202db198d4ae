#include "AtomicFile.h"
#include "DriveSpace.h"
#include "FileLock.h"
#include "FileSafety.h"
#include "FileVersion.h"
#include "SingleInstance.h"
#include "TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillon::platform;

// Keyed on the settings file: another spelling of the same file meets the same lock, another file does not.
// The lock folder is made private.
TEST(Platform, SingleInstanceLock) {
    using R = SingleInstanceLock::Result;
    TempDir dir;
    const std::string name = "{0CED90EE-8F6C-4B4E-9119-592F36F9255D}";
    const std::string ini = dir.file("quillon.ini").toStdString(), locks = dir.file("locks").toStdString();
    QDir(dir.path()).mkdir("sub");
    std::string error;
    auto first = std::make_unique<SingleInstanceLock>(name, ini, locks);
    ASSERT_EQ(first->Acquire(error), R::Acquired) << error;
    struct stat st {};
    ASSERT_EQ(::stat(locks.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    SingleInstanceLock second(name, dir.file("sub/../quillon.ini").toStdString(), locks);
    EXPECT_EQ(second.Acquire(error), R::Busy);
    SingleInstanceLock other(name, dir.file("other.ini").toStdString(), locks);
    EXPECT_EQ(other.Acquire(error), R::Acquired) << error;
    first.reset(); // the first holder ends
    SingleInstanceLock third(name, ini, locks);
    EXPECT_EQ(third.Acquire(error), R::Acquired) << error;
}

TEST(Platform, VersionAndDriveSpace) {
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$")
                    .match(QString::fromStdString(ProgramVersionText()))
                    .hasMatch());
    TempDir dir;
    std::uint64_t bytes = 0;
    EXPECT_TRUE(FreeSpaceOf(dir.path().toStdString(), bytes));
    EXPECT_GT(bytes, 0u);
    EXPECT_FALSE(IsNetworkFolder(dir.path().toStdString()));
    EXPECT_FALSE(FreeSpaceOf(dir.file("missing/folder").toStdString(), bytes));
}

namespace {

// Root beside a database server's account ("nobody" here) that writes the folders root works in.
class OtherAccount : public ::testing::Test {
protected:
    void SetUp() override {
        const passwd* other = ::getpwnam("nobody");
        if (::geteuid() != 0 || !other)
            GTEST_SKIP() << "giving files away needs root and an account \"nobody\"";
        uid = other->pw_uid;
        group = other->pw_gid;
    }
    std::string Path(const QString& name) const { return QFile::encodeName(dir.file(name)).toStdString(); }
    QString Make(const QString& name, uid_t owner = 0, mode_t mode = 0600) const {
        const QString path = dir.write(name, "x");
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner == 0 ? 0 : group), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    }
    QString Folder(const QString& name, uid_t owner = 0, mode_t mode = 0700) const {
        EXPECT_TRUE(QDir(dir.path()).mkpath(name));
        EXPECT_EQ(::chown(Path(name).c_str(), owner, owner == 0 ? 0 : group), 0);
        EXPECT_EQ(::chmod(Path(name).c_str(), mode), 0);
        return dir.file(name);
    }
    struct stat Stat(const QString& name) const {
        struct stat st {};
        EXPECT_EQ(::lstat(Path(name).c_str(), &st), 0) << name.toStdString();
        return st;
    }

    TempDir dir;
    uid_t uid = 0;
    gid_t group = 0;
};

} // namespace

// What the database server must read is handed to its account alone, in the folder that was checked: a
// link put in place of a file or of the folder is refused, and nothing it leads to changes hands.
TEST_F(OtherAccount, FilesHandedToTheServersAccount) {
    Make("reference", uid, 0600);
    ASSERT_EQ(::chown(Path("reference").c_str(), uid, 12345), 0);
    Folder("elsewhere", 0, 0755);
    Make("elsewhere/target"); // what root must never give away: /etc/shadow, say
    Folder("work");
    Make("work/SAV.GBK");
    std::string error;
    ASSERT_TRUE(HandOverWorkFiles(Path("reference"), Path("work"), {"SAV.GBK"}, error)) << error;
    EXPECT_EQ(Stat("work/SAV.GBK").st_uid, uid);
    const struct stat work = Stat("work");
    EXPECT_EQ(work.st_uid, 0u);
    EXPECT_EQ(work.st_gid, group) << "the account's own group, not the reference's";
    EXPECT_EQ(work.st_mode & 07777, 0710u);

    // A link in place of a file, of the folder, of the reference; another account's folder.
    ASSERT_TRUE(QFile::link(dir.file("elsewhere/target"), dir.file("work/LINK")));
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("linked")));
    ASSERT_TRUE(QFile::link(dir.file("elsewhere/target"), dir.file("linked-reference")));
    Folder("theirs", uid, 0700);
    Make("theirs/SAV.GBK");
    const struct {
        const char* reference;
        const char* folder;
        const char* item;
        const char* says;
    } refused[] = {
        {"reference", "work", "LINK", "n'est pas un fichier ordinaire"},
        {"reference", "linked", "target", "est un lien symbolique"},
        {"linked-reference", "work", "SAV.GBK", "n'est pas un fichier ordinaire"},
        {"reference", "theirs", "SAV.GBK", "appartient à nobody"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.folder);
        EXPECT_FALSE(HandOverWorkFiles(Path(r.reference), Path(r.folder), {r.item}, error));
        EXPECT_NE(error.find(r.says), std::string::npos) << error;
    }
    const struct stat target = Stat("elsewhere/target"), elsewhere = Stat("elsewhere");
    EXPECT_EQ(target.st_uid, 0u);
    EXPECT_EQ(elsewhere.st_uid, 0u);
    EXPECT_EQ(elsewhere.st_gid, 0u);
    EXPECT_EQ(elsewhere.st_mode & 07777, 0755u);
    EXPECT_EQ(Stat("theirs/SAV.GBK").st_uid, 0u);
}

// The work folder is root's own and private before root writes there: a link or a file in its place is
// refused, another account's folder is taken back, and kept only when it holds nothing.
TEST_F(OtherAccount, WorkFolderIsTheProgramsOwn) {
    Folder("elsewhere", 0, 0755);
    Make("elsewhere/kept");
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* refused; // empty: usable
    } cases[] = {
        {"missing", [] {}, ""},
        {"root's, open to all", [this] { Folder("case", 0, 0777); }, ""},
        {"root's, holding the night's files", [this] { Folder("case"), Make("case/SAV.GBK"); }, ""},
        {"another account's, empty", [this] { Folder("case", uid, 0700); }, ""},
        {"another account's, holding a file",
         [this] { Folder("case", uid, 0700), Make("case/SAV.GBK", uid); }, "appartenait à nobody"},
        {"root's, open to all, holding a file", [this] { Folder("case", 0, 0777), Make("case/x", uid); },
         "modifiable par d'autres comptes"},
        {"a link to a folder", [this] { ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("case"))); },
         "lien symbolique"},
        {"a file", [this] { Make("case"); }, "n'est pas un dossier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        std::string error;
        const bool usable = MakeWorkFolder(Path("case"), error);
        EXPECT_EQ(usable, *c.refused == '\0') << error;
        EXPECT_NE(error.find(c.refused), std::string::npos) << error;
        const struct stat st = Stat("case");
        if (S_ISDIR(st.st_mode)) {
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
        const struct stat elsewhere = Stat("elsewhere");
        EXPECT_EQ(elsewhere.st_mode & 07777, 0755u) << "a link was followed";
        QFile::remove(dir.file("case"));
        QDir(dir.file("case")).removeRecursively();
    }
}

// A drill's scratch folder, part of it the server's account's, goes as a whole and nothing beyond it: a link
// inside is removed, never followed, and a link in the folder's place is refused. What the account put in
// its folder that the drill did not make (root's folder or file moved in) is named and left, with the
// folders that hold it.
TEST_F(OtherAccount, FolderTreeRemovedWithoutFollowingLinks) {
    Folder("elsewhere", 0, 0755);
    Make("elsewhere/kept");
    Folder("scratch/base/deeper", uid, 0700);
    ASSERT_EQ(::chown(Path("scratch/base").c_str(), uid, group), 0);
    Make("scratch/SAV.7z");
    Make("scratch/SAV.GBK", uid);
    Make("scratch/base/deeper/EXERCICE.FDB", uid);
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("scratch/base/out")));
    ASSERT_EQ(::lchown(Path("scratch/base/out").c_str(), uid, group), 0);
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("linked")));
    std::vector<FileIdentity> made;
    for (const char* folder : {"scratch", "scratch/base", "scratch/base/deeper"}) {
        made.push_back({});
        std::string error;
        ASSERT_TRUE(FolderIdentity(Path(folder), made.back(), error)) << error;
    }
    Folder("scratch/base/backup", 0, 0777);
    Make("scratch/base/backup/VELMORA.OLD");
    Make("scratch/base/deeper/root.kept");
    std::string error;
    std::vector<std::string> foreign;
    EXPECT_FALSE(RemoveFolderTree(Path("linked"), made, foreign, error));
    EXPECT_NE(error.find("lien symbolique"), std::string::npos) << error;
    ASSERT_TRUE(RemoveFolderTree(Path("scratch"), made, foreign, error)) << error;
    std::sort(foreign.begin(), foreign.end());
    EXPECT_EQ(foreign,
              (std::vector<std::string>{Path("scratch/base/backup"), Path("scratch/base/deeper/root.kept")}));
    EXPECT_TRUE(QFileInfo::exists(dir.file("scratch/base/backup/VELMORA.OLD")));
    EXPECT_TRUE(QFileInfo::exists(dir.file("scratch/base/deeper/root.kept")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("scratch/SAV.7z")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("scratch/SAV.GBK")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("scratch/base/deeper/EXERCICE.FDB")));
    EXPECT_TRUE(QFileInfo::exists(dir.file("elsewhere/kept")));

    ASSERT_TRUE(QFile::rename(dir.file("scratch/base/backup"), dir.file("backup")));
    ASSERT_TRUE(QFile::remove(dir.file("scratch/base/deeper/root.kept")));
    foreign.clear();
    ASSERT_TRUE(RemoveFolderTree(Path("scratch"), made, foreign, error)) << error;
    EXPECT_TRUE(foreign.empty());
    EXPECT_FALSE(QFileInfo::exists(dir.file("scratch")));
    EXPECT_TRUE(RemoveFolderTree(Path("scratch"), made, foreign, error))
        << "a folder already gone: " << error;
    EXPECT_TRUE(foreign.empty());
}

// Where RESTORE --to goes: a folder that only root and the server's account (here nobody's, as `reference`'s
// owner) may write, or root's shared one with the sticky bit.
TEST_F(OtherAccount, FolderKeptFromOthersOnlyForRootAndTheServer) {
    const passwd* other = ::getpwnam("daemon");
    if (!other)
        GTEST_SKIP() << "needs a third account \"daemon\"";
    Make("reference", uid);
    struct TCase {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool kept;
    };
    for (const TCase& c :
         {TCase{"root 0755", 0, 0, 0755, true}, TCase{"root 1777", 0, 0, 01777, true},
          TCase{"root 0777", 0, 0, 0777, false}, TCase{"server 0700", uid, group, 0700, true},
          TCase{"root:server 0770", 0, group, 0770, true}, TCase{"server 0777", uid, group, 0777, false},
          TCase{"server 1777", uid, group, 01777, false},
          TCase{"other 0700", other->pw_uid, other->pw_gid, 0700, false},
          TCase{"root:other 0770", 0, other->pw_gid, 0770, false}}) {
        SCOPED_TRACE(c.name);
        const QString folder =
            QString("f") + QString::number(c.mode, 8) + QString::number(c.owner) + QString::number(c.group);
        ASSERT_TRUE(QDir(dir.path()).mkpath(folder));
        ASSERT_EQ(::chown(Path(folder).c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(Path(folder).c_str(), c.mode), 0);
        std::string error;
        EXPECT_EQ(FolderKeptFromOthers(Path(folder), Path("reference"), error), c.kept) << error;
        if (!c.kept) {
            EXPECT_NE(error.find(Path(folder)), std::string::npos) << error;
        }
    }
}

// The folder a drill works in is root's and closed to others, since root removes what is in it; the
// server's account is let through it to its scratch database, and a folder above that stops it is named.
TEST_F(OtherAccount, ScratchFolderOpenedToTheServersAccount) {
    ASSERT_EQ(::chmod(dir.path().toUtf8().constData(), 0755), 0);
    Make("reference", uid);
    Folder("elsewhere", 0, 0755);
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* path;
        const char* refused; // empty: usable
        mode_t mode;         // what the folder is left with
        bool serversGroup;
    } cases[] = {
        {"root's, private", [this] { Folder("case"); }, "case", "", 0710, true},
        {"root's, open to all to read", [this] { Folder("case", 0, 0755); }, "case", "", 0755, false},
        {"the server's account's", [this] { Folder("case", uid, 0700); }, "case", "appartient à nobody", 0700,
         true},
        {"root's, others may write", [this] { Folder("case", 0, 0770); }, "case",
         "modifiable par d'autres comptes", 0770, false},
        {"a link", [this] { ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("case"))); }, "case",
         "lien symbolique", 0, false},
        {"below a folder the server cannot pass", [this] { Folder("case", 0, 0700), Folder("case/inner"); },
         "case/inner", "ne peut pas traverser", 0700, false},
        // Whoever may rename a folder above could put a link in its place.
        {"below a folder others may write", [this] { Folder("case", 0, 0777), Folder("case/inner"); },
         "case/inner", "case est modifiable par d'autres comptes", 0700, false},
        {"below a folder of the server's account",
         [this] { Folder("case", uid, 0755), Folder("case/inner"); }, "case/inner",
         "case appartient à nobody", 0700, false},
        {"below a shared folder with the sticky bit",
         [this] { Folder("case", 0, 01777), Folder("case/inner"); }, "case/inner", "", 0710, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        std::string error;
        EXPECT_EQ(OpenFolderToOwnerOf(Path("reference"), Path(c.path), error), *c.refused == '\0') << error;
        EXPECT_NE(error.find(c.refused), std::string::npos) << error;
        const struct stat st = Stat(c.path);
        if (S_ISDIR(st.st_mode)) {
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(st.st_gid, c.serversGroup ? group : 0u);
        }
        EXPECT_EQ(Stat("elsewhere").st_mode & 07777, 0755u) << "a link was followed";
        QFile::remove(dir.file("case"));
        QDir(dir.file("case")).removeRecursively();
    }
}

// What root changes in a folder the server's account writes is the file that was looked at: a link or a
// second name put in its place is refused, never followed, and a pipe does not hold the program.
TEST_F(OtherAccount, LinksInPlaceOfWorkFilesAreNotFollowed) {
    Make("original", uid, 0640);
    Make("shadow", 0, 0640); // stands for any file of root's
    const struct {
        const char* name;
        std::function<void(const QString&)> plant;
    } planted[] = {
        {"symbolic link", [this](const QString& at) { ASSERT_TRUE(QFile::link(dir.file("shadow"), at)); }},
        {"hard link",
         [this](const QString& at) {
             ASSERT_EQ(::link(Path("shadow").c_str(), QFile::encodeName(at).constData()), 0);
         }},
        {"pipe", [](const QString& at) { ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0666), 0); }},
    };
    for (const auto& p : planted) {
        SCOPED_TRACE(p.name);
        const QString at = dir.file("VELMORA.NEW");
        p.plant(at);
        const std::string path = QFile::encodeName(at).toStdString();
        std::string error;
        bool ownerKept = false;
        EXPECT_FALSE(CopyOwnerAndMode(Path("original"), path, ownerKept, error));
        EXPECT_FALSE(ownerKept);
        FileIdentity id;
        EXPECT_FALSE(PlainFileIdentity(path, id, error));
        if (std::string(p.name) != "hard link") {
            EXPECT_FALSE(MakeOwnerOnly(path, error));
            EXPECT_FALSE(FlushFile(path, error));
        }
        const struct stat shadow = Stat("shadow");
        EXPECT_EQ(shadow.st_uid, 0u);
        EXPECT_EQ(shadow.st_mode & 07777, 0640u);
        ASSERT_TRUE(QFile::remove(at));
    }
    // The restored file itself takes the original's owner and mode, and is known by its identity.
    Make("VELMORA.NEW", 0, 0600);
    std::string error;
    bool ownerKept = false;
    ASSERT_TRUE(CopyOwnerAndMode(Path("original"), Path("VELMORA.NEW"), ownerKept, error)) << error;
    EXPECT_TRUE(ownerKept);
    EXPECT_EQ(Stat("VELMORA.NEW").st_uid, uid);
    EXPECT_EQ(Stat("VELMORA.NEW").st_mode & 07777, 0640u);
    FileIdentity before, after;
    ASSERT_TRUE(PlainFileIdentity(Path("VELMORA.NEW"), before, error)) << error;
    ASSERT_EQ(::rename(Path("VELMORA.NEW").c_str(), Path("VELMORA.GDB").c_str()), 0);
    ASSERT_TRUE(PlainFileIdentity(Path("VELMORA.GDB"), after, error)) << error;
    EXPECT_EQ(before, after);
    ASSERT_TRUE(PlainFileIdentity(Path("shadow"), after, error)) << error;
    EXPECT_FALSE(before == after);
}

// A lock another account could make or hold would keep every run away: the lock folder must be root's, no
// link, closed to others, and the lock root's plain private file. Anything else is a failure naming the
// lock, never taken for another instance running; what a link leads to is left alone.
TEST_F(OtherAccount, LocksOutOfOtherAccountsReach) {
    using R = SingleInstanceLock::Result;
    const std::string name = "{0CED90EE-8F6C-4B4E-9119-592F36F9255D}";
    const std::string ini = Path("quillon.ini");
    const auto lockIn = [&](const char* folder) {
        return QString::fromStdString(SingleInstanceLock(name, ini, Path(folder)).Where());
    };
    Make("target", 0, 0600);
    const struct {
        const char* folder;
        std::function<void(const QString& lock)> make;
        const char* says;
        bool wholeFolder = false; // refused whatever lock is taken in it
    } refused[] = {
        {"open", [&](const QString&) { Folder("open", 0, 0777); }, "d'autres comptes peuvent écrire", true},
        {"sticky", [&](const QString&) { Folder("sticky", 0, 01777); }, "d'autres comptes peuvent écrire",
         true},
        {"theirs", [&](const QString&) { Folder("theirs", uid, 0700); }, "appartient à nobody", true},
        {"linked",
         [&](const QString&) {
             Folder("elsewhere");
             ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("linked")));
         },
         "lien symbolique", true},
        {"their-file",
         [&](const QString& lock) {
             Folder("their-file");
             Make(QDir(dir.path()).relativeFilePath(lock), uid, 0600);
         },
         "il appartient à nobody"},
        {"shared-file",
         [&](const QString& lock) {
             Folder("shared-file");
             Make(QDir(dir.path()).relativeFilePath(lock), 0, 0644);
         },
         "mode 0644"},
        {"link-file",
         [&](const QString& lock) {
             Folder("link-file");
             ASSERT_TRUE(QFile::link(dir.file("target"), lock));
         },
         "lien symbolique"},
        {"pipe",
         [&](const QString& lock) {
             Folder("pipe");
             ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
         },
         "pas un fichier ordinaire"},
        {"second-name",
         [&](const QString& lock) {
             Folder("second-name");
             ASSERT_EQ(::link(Path("target").c_str(), QFile::encodeName(lock).constData()), 0);
         },
         "autre nom"},
    };
    for (const auto& r : refused) {
        const QString lock = lockIn(r.folder);
        r.make(lock);
        std::string error;
        SingleInstanceLock instance(name, ini, Path(r.folder));
        EXPECT_EQ(instance.Acquire(error), R::Failed) << r.folder;
        EXPECT_NE(error.find(lock.toStdString()), std::string::npos) << r.folder << ": " << error;
        EXPECT_NE(error.find(r.says), std::string::npos) << r.folder << ": " << error;
        if (!r.wholeFolder)
            continue;
        error.clear();
        FileWriteLock write(ini, Path(r.folder));
        EXPECT_FALSE(write.Acquire(error)) << r.folder;
        EXPECT_NE(error.find(r.says), std::string::npos) << r.folder << ": " << error;
    }
    const struct stat target = Stat("target");
    EXPECT_EQ(target.st_uid, 0u);
    EXPECT_EQ(target.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.read("target"), "x");
}

// Root writes its files whole, by replacing them: a link in a file's place is replaced, never written
// through; only the settings file follows a link, and only one the administrator made where no other
// account may put or swap one.
TEST_F(OtherAccount, ReplacedFilesFollowOnlyTheAdministratorsLinks) {
    const struct {
        const char* name;
        LinkRule rule;
        uid_t linkOwner; // 1: the other account
        mode_t folderMode;
        bool followed; // the target takes the write
        bool refused;
    } cases[] = {
        {"any link, replaced", LinkRule::Replace, 0, 0700, false, false},
        {"the administrator's link, followed", LinkRule::FollowTrusted, 0, 0700, true, false},
        {"another account's link", LinkRule::FollowTrusted, 1, 0700, false, true},
        {"in a folder others may write", LinkRule::FollowTrusted, 0, 0777, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = Folder("etc", 0, c.folderMode);
        const QString target = Make("etc-target", 0, 0640);
        const QString link = folder + "/quillon.ini";
        ASSERT_TRUE(QFile::link(target, link));
        if (c.linkOwner) {
            ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), uid, group), 0);
        }
        std::string error;
        EXPECT_EQ(ReplaceFileContents(QFile::encodeName(link).toStdString(), "new", error, c.rule),
                  !c.refused)
            << error;
        QFile t(target);
        ASSERT_TRUE(t.open(QIODevice::ReadOnly));
        EXPECT_EQ(t.readAll(), c.followed ? "new" : "x");
        EXPECT_EQ(Stat("etc-target").st_mode & 07777, 0640u);
        EXPECT_EQ(QFileInfo(link).isSymLink(), c.followed || c.refused);
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QFile::remove(target));
    }
}
