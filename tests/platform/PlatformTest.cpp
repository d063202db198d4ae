#include "AtomicFile.h"
#include "DriveSpace.h"
#include "FileVersion.h"
#include "SingleInstance.h"
#include "TempDir.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillon::platform;

// Keyed on the settings file, not on the session: another runtime folder or another spelling of the same
// file meets the same lock; another file does not.
TEST(Platform, SingleInstanceLock) {
    TempDir dir, runtimeA, runtimeB;
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    const std::string name = "{0CED90EE-8F6C-4B4E-9119-592F36F9255D}";
    const std::string ini = dir.file("quillon.ini").toStdString();
    QDir(dir.path()).mkdir("sub");
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeA.path()));
        auto first = std::make_unique<SingleInstanceLock>(name, ini);
        ASSERT_TRUE(first->Acquire());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeB.path()));
        SingleInstanceLock second(name, dir.file("sub/../quillon.ini").toStdString());
        EXPECT_FALSE(second.Acquire());
        SingleInstanceLock other(name, dir.file("other.ini").toStdString());
        EXPECT_TRUE(other.Acquire());
        first.reset(); // the first holder ends
        SingleInstanceLock third(name, ini);
        EXPECT_TRUE(third.Acquire());
    }
    qputenv("XDG_RUNTIME_DIR", old);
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

// What the database server must read is handed to its account alone: a link planted in the file's place is
// not followed, and the folder stays its owner's, passable by that account's group only.
TEST(Platform, FilesHandedToAnotherAccount) {
    const passwd* other = ::getpwnam("nobody");
    if (::geteuid() != 0 || !other)
        GTEST_SKIP() << "giving files away needs root and an account \"nobody\"";
    const uid_t otherUid = other->pw_uid;
    const gid_t otherGroup = other->pw_gid;
    TempDir dir;
    const auto path = [&dir](const char* name) { return QFile::encodeName(dir.file(name)).toStdString(); };
    for (const char* name : {"reference", "target"}) {
        QFile f(dir.file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chown(path("reference").c_str(), otherUid, 12345), 0);
    ASSERT_TRUE(QFile::link(dir.file("target"), dir.file("link")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("work"));
    std::string error;

    ASSERT_TRUE(GiveOwnerOf(path("reference"), path("link"), error)) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(path("link").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, otherUid);
    ASSERT_EQ(::stat(path("target").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the link was followed";

    ASSERT_TRUE(LetOwnerOfPass(path("reference"), path("work"), error)) << error;
    ASSERT_EQ(::stat(path("work").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, otherGroup) << "the account's own group, not the reference's";
    EXPECT_EQ(st.st_mode & 07777, 0710u);
}
