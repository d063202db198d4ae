#include "AtomicFile.h"
#include "DriveSpace.h"
#include "FileVersion.h"
#include "SingleInstance.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace quillon::platform;
namespace fs = std::filesystem;

namespace {

// A fresh folder under the user's temporary folder, removed with its content at the end.
class TempFolder {
public:
    TempFolder() {
        path_ = fs::temp_directory_path() /
                ("quillon-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter_++));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Paths reach the platform layer as UTF-8.
std::string U8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return {s.begin(), s.end()};
}

void WriteAll(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

std::string ManifestOf(const std::string& file) {
    HMODULE module =
        LoadLibraryExA(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return {};
    std::string text;
    if (HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)))
        if (HGLOBAL loaded = LoadResource(module, found))
            text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
    FreeLibrary(module);
    return text;
}

} // namespace

TEST(FileVersion, ReadsTheFixedVersionOfItsOwnResource) {
    EXPECT_EQ(ProgramVersionText(), "2.718.28182.8459");
}

// The probe carries the program's own resources. Windows with UAC refuses to start it from a process
// that is not elevated; Wine runs everything elevated.
TEST(FileVersion, ProgramResourcesCarryTheProjectVersionAndRequireAnAdministrator) {
    const std::string probe = wintest::ProgramFolder() + "quillon_resource_probe.exe";
    EXPECT_NE(ManifestOf(probe).find(R"(level="requireAdministrator")"), std::string::npos);

    const auto r = wintest::Run(wintest::Quoted(probe));
    if (!r.started) {
        EXPECT_EQ(r.error, 740u) << "ERROR_ELEVATION_REQUIRED";
        return;
    }
    EXPECT_EQ(r.out, QUILLON_VERSION_TEXT "\r\n");
}

TEST(SingleInstance, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    const std::string name =
        "{0CED90EE-8F6C-4B4E-9119-592F36F9255D}-test-" + std::to_string(GetCurrentProcessId());
    const std::string child = wintest::Quoted(wintest::ProgramFolder() + "windows_platform_tests.exe") +
                              " --acquire " + wintest::Quoted(name);
    {
        std::string error;
        SingleInstanceLock first(name, "quillon.ini", "");
        ASSERT_EQ(first.Acquire(error), SingleInstanceLock::Result::Acquired) << error;
        EXPECT_EQ(first.Acquire(error), SingleInstanceLock::Result::Acquired)
            << "the holder asking again keeps it";

        SingleInstanceLock sameProcess(name, "quillon.ini", "");
        EXPECT_EQ(sameProcess.Acquire(error), SingleInstanceLock::Result::Busy);

        const auto second = wintest::Run(child);
        ASSERT_TRUE(second.started) << second.error;
        EXPECT_EQ(second.exitCode, 1u) << "a second process is refused";
    }
    const auto afterwards = wintest::Run(child);
    ASSERT_TRUE(afterwards.started);
    EXPECT_EQ(afterwards.exitCode, 0u) << "the mutex went with its last handle";
}

TEST(DriveSpace, FreeSpaceOfAFolderIsWhatItsFileSystemReports) {
    TempFolder folder;
    std::uint64_t bytes = 0;
    ASSERT_TRUE(FreeSpaceOf(U8(folder.path()), bytes));
    // The runner measured the Unix file system under the prefix just before; other programs write to it
    // meanwhile, so the two figures agree only roughly.
    const char* expected = std::getenv("QUILLON_TEST_FREE_BYTES");
    ASSERT_NE(expected, nullptr) << "QUILLON_TEST_FREE_BYTES is set by tests/windows/run.sh";
    const double reference = std::strtod(expected, nullptr);
    EXPECT_NEAR(double(bytes), reference, reference * 0.05 + 512.0 * 1024 * 1024);

    EXPECT_FALSE(FreeSpaceOf(U8(folder.path() / "missing" / "deeper"), bytes));
    // Wine has no network drives to offer, so only the local answer is checked.
    EXPECT_FALSE(IsNetworkFolder(U8(folder.path())));
}

TEST(AtomicFile, CreatesAndReplacesWholeContents) {
    TempFolder folder;
    const fs::path file = folder.path() / fs::path(u8"réglages.ini");
    std::string error;

    ASSERT_TRUE(ReplaceFileContents(U8(file), "first", error)) << error;
    EXPECT_EQ(ReadAll(file), "first");

    // More than one write call's worth, and not a multiple of it.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 % 251);
    ASSERT_TRUE(ReplaceFileContents(U8(file), big, error)) << error;
    EXPECT_EQ(ReadAll(file), big);

    ASSERT_TRUE(ReplaceFileContents(U8(file), "", error)) << error;
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1)
        << "no temporary file is left beside it";
}

TEST(AtomicFile, AFailedReplaceLeavesTheOldFileWholeAndNoTemporaryFile) {
    TempFolder folder;
    const fs::path file = folder.path() / "settings.ini";
    WriteAll(file, "old contents");
    std::string error;
    {
        // Another program holds the file open without sharing it: the swap cannot happen.
        HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(ReplaceFileContents(U8(file), "new", error));
        CloseHandle(held);
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadAll(file), "old contents");
    // Wine's ReplaceFileW leaves a backup of its own (rf*.tmp) when it fails, Windows nothing: only the
    // files named after ours count.
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().filename().u8string().starts_with(u8"settings.ini.")) << entry.path();

    error.clear();
    EXPECT_FALSE(ReplaceFileContents(U8(folder.path() / "missing" / "settings.ini"), "x", error));
    EXPECT_FALSE(error.empty());
}

// A scratch folder goes as a whole, read-only files included; a link inside to a folder elsewhere is
// removed, never entered, and a folder the program did not make is named and left.
TEST(AtomicFile, FolderTreeRemovedWithoutEnteringLinks) {
    TempFolder folder;
    const fs::path tree = folder.path() / "scratch";
    fs::create_directories(tree / "base" / "deeper");
    WriteAll(tree / "SAV.7z", "archive");
    WriteAll(tree / "base" / "deeper" / "EXERCICE.FDB", "database");
    SetFileAttributesW((tree / "SAV.7z").c_str(), FILE_ATTRIBUTE_READONLY);
    fs::create_directories(folder.path() / "elsewhere");
    WriteAll(folder.path() / "elsewhere" / "kept", "kept");
    // Where the system lets a link be made (Wine may not), one leads out of the tree.
    const bool linked =
        CreateSymbolicLinkW((tree / "base" / "out").c_str(), (folder.path() / "elsewhere").c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
    std::vector<FileIdentity> made;
    std::string error;
    for (const fs::path& p : {tree, tree / "base", tree / "base" / "deeper"}) {
        made.push_back({});
        ASSERT_TRUE(FolderIdentity(U8(p), made.back(), error)) << error;
    }
    fs::create_directories(tree / "base" / "moved");
    WriteAll(tree / "base" / "moved" / "VELMORA.OLD", "old");
    std::vector<std::string> foreign;
    ASSERT_TRUE(RemoveFolderTree(U8(tree), made, foreign, error)) << error;
    EXPECT_EQ(foreign, std::vector<std::string>{U8(tree / "base" / "moved")});
    EXPECT_TRUE(fs::exists(tree / "base" / "moved" / "VELMORA.OLD"));
    fs::remove_all(tree / "base" / "moved");
    foreign.clear();
    ASSERT_TRUE(RemoveFolderTree(U8(tree), made, foreign, error)) << error;
    EXPECT_TRUE(foreign.empty());
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(folder.path() / "elsewhere" / "kept")) << "linked: " << linked;
    EXPECT_TRUE(RemoveFolderTree(U8(tree), made, foreign, error)) << "a folder already gone: " << error;
}
