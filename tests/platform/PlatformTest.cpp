#include "DriveSpace.h"
#include "FileVersion.h"
#include "SingleInstance.h"
#include "TempDir.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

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
