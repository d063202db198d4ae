/*
 * Moves a 256 KiB file to another file system twice: first with a 64 KiB cap on file size, where
 * StrictMove must throw and leave only the source, then without it, where only the target remains.
 */
#include "FileOperations.h"
#include "Exception.h"
#include "TempDir.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// Files may grow to `bytes` at most while it lives: a larger write fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &FOld);
        // By default SIGXFSZ ends the process; once it is ignored, the oversized write fails with
        // EFBIG instead.
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = FOld;
        // Only the soft limit drops; the hard one stays, so the destructor may raise it back
        // without privilege.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit FOld{};
    void (*FOldHandler)(int);
};

dev_t DeviceOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

} // namespace

TEST(FileOperations, MoveAcrossFileSystemsThatFailsLeavesNoPartialTarget) {
    TempDir source;
    QTemporaryDir other(QStringLiteral("/dev/shm/quillon-XXXXXX"));
    // On one file system a move can be a plain rename, which writes no data and never meets the
    // limit.
    if (!other.isValid() || DeviceOf(other.path()) == DeviceOf(source.path()))
        GTEST_SKIP() << "no second file system in /dev/shm";
    const QString from = source.write("SAV_20240101_000000000.7z", QByteArray(256 * 1024, 'x'));
    const QString to = QDir(other.path()).filePath("SAV_20240101_000000000.7z");
    {
        FileSizeLimit limit(64 * 1024);
        EXPECT_THROW(StrictMove(from, to), EInOutError);
    }
    EXPECT_FALSE(QFileInfo::exists(to));
    EXPECT_EQ(QFileInfo(from).size(), 256 * 1024); // the source is left whole

    StrictMove(from, to);
    EXPECT_EQ(QFileInfo(to).size(), 256 * 1024);
    EXPECT_FALSE(QFileInfo::exists(from));
}
