#include "OffsiteCopy.h"

#include <gtest/gtest.h>

// As in BACKUP_DIR: the first placeholder, in any letter case.
TEST(OffsiteSettings, DossierPlaceholder) {
    EXPECT_EQ(OffsiteDestination("sftp:/srv/<dossier>/q", "COMPTA"), "sftp:/srv/COMPTA/q");
    EXPECT_EQ(OffsiteDestination("s3:b/<DOSSIER>/<DOSSIER>", "A"), "s3:b/A/<DOSSIER>");
    EXPECT_EQ(OffsiteDestination("s3:b", "A"), "s3:b");
}

// rclone repeats its statistics every minute even while a transfer is stuck: only figures that move, or any
// other line, keep it from being stopped.
TEST(OffsiteCopy, ProgressIsWhatMoves) {
    const char* stuck = "2026/12/17 10:00:23 INFO  :     2.715 MiB / 2.861 MiB, 95%, 48.022 KiB/s, ETA 3s\n";
    const char* slower = "2026/12/17 10:01:23 INFO  :     2.715 MiB / 2.861 MiB, 95%, 20.752 KiB/s, ETA 9s\n";
    const char* moved = "2026/12/17 10:02:23 INFO  :     2.801 MiB / 2.861 MiB, 97%, 30.001 KiB/s, ETA 2s\n";
    const char* copied = "2026/12/17 10:02:24 INFO  : SAV_20261216_200000789.7z: Copied (new)\n";
    TRcloneProgress p;
    EXPECT_TRUE(p.Feed(stuck));   // the first figures
    EXPECT_FALSE(p.Feed(slower)); // the same bytes, only the speed fell
    EXPECT_FALSE(p.Feed(stuck));
    EXPECT_TRUE(p.Feed(moved));
    EXPECT_TRUE(p.Feed(copied));
    // A line cut in two counts once whole.
    const std::string next = "2026/12/17 10:03:23 INFO  :     2.861 MiB / 2.861 MiB, 100%, 1 KiB/s, ETA 0s\n";
    EXPECT_FALSE(p.Feed(std::string_view(next).substr(0, 40)));
    EXPECT_TRUE(p.Feed(std::string_view(next).substr(40)));
    EXPECT_FALSE(p.Feed(next));
}
