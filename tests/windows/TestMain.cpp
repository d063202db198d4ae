#include "SingleInstance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// `--acquire NAME` makes this program the second process of the single-instance test: its exit code
// says whether it got the lock.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--acquire") == 0) {
        quillon::platform::SingleInstanceLock lock(argv[2], "quillon.ini", "");
        std::string error;
        return lock.Acquire(error) == quillon::platform::SingleInstanceLock::Result::Acquired ? 0 : 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
