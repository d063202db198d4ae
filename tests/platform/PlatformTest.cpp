#include "DriveSpace.h"
#include "FileVersion.h"
#include "SingleInstance.h"
#include "TempDir.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace quillon::platform;

TEST(Platform, SingleInstanceLock) {
    TempDir dir;
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    const std::string name = "{0CED90EE-8F6C-4B4E-9119-592F36F9255D}";
    {
        auto first = std::make_unique<SingleInstanceLock>(name);
        ASSERT_TRUE(first->Acquire());
        SingleInstanceLock second(name);
        EXPECT_FALSE(second.Acquire());
        first.reset(); // the first holder ends
        SingleInstanceLock third(name);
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
