// The platform's plain services: tick counter, local time, paths, files, named semaphores
// and dynamic libraries.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/named_semaphore.h"
#include "platform/paths.h"

#if !defined(_WIN32)
#include "zone_scope.h"
#endif

namespace wz::platform {
namespace {

// Exercises the platform layer through its public calls, one service after another, against the
// real system. Tests that touch the disk derive from TempFolder, which gives each test an empty
// folder and deletes it afterwards; the semaphore tests build on it because their POSIX lock is a
// file. The local time tests set a zone through a fixture that ends it with the test. Much of the
// checking concerns failures: what a call returns for a missing, closed or null input, and which
// error code it leaves.
TEST(TickCount, DifferencesSurviveTheWrapOfTheCounter) {
    // The offset makes the counter read 4294967291. After 20 ms it reads about 15, and 15 -
    // 4294967291 in 32 unsigned bits is 20 again, which is why callers may subtract tick values
    // across the wrap.
    testing::SetTickCountOffset(0u - TickCount32() - 5u);  // five ms before the wrap
    const uint32_t before = TickCount32();
    SleepMs(20);
    const uint32_t after = TickCount32();
    testing::SetTickCountOffset(0);
    EXPECT_LT(after, before) << "the counter wrapped";
    EXPECT_GE(after - before, 20u);
    // The wide upper limit leaves room for a slow machine but still catches a difference that went
    // wrong by the wrap.
    EXPECT_LT(after - before, 60000u);
}

#if defined(_WIN32)
TEST(LocalTime, ZoneRules) {
    GTEST_SKIP() << "the zones are POSIX TZ rules; Windows takes the zone from the system's settings "
                    "(the Windows conversions are checked by dates_after_2038_test)";
}
#else
// Runs the conversions under a given TZ rule (the tests may set the environment; the
// library never reads it).
class LocalTimeTest : public ::testing::Test {
protected:
    void UseZone(const char* zone) {
        zone_.reset();  // the process's own zone back before the next one is set
        zone_.emplace(zone);
    }
    void TearDown() override { zone_.reset(); }

private:
    // Optional because the zone is known only in the test body and changes from case to case,
    // while a ZoneScope takes its zone when constructed.
    std::optional<wz::test::ZoneScope> zone_;
};

TEST_F(LocalTimeTest, ConvertsBothWaysWithDaylightSavingDecidedByTheDate) {
    struct Case {
        const char* zone;
        CivilTime local;
        int64_t seconds;
    };
    const Case cases[] = {
        {"UTC0", {2026, 12, 22, 16, 0, 0}, 1797955200},
        {"UTC0", {1970, 1, 1, 0, 0, 0}, 0},
        {"UTC0", {1969, 12, 31, 23, 59, 59}, -1},  // mktime's error value, here a real time
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2021, 7, 1, 12, 0, 0}, 1625133600},   // summer: +2 h
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2021, 1, 15, 12, 0, 0}, 1610708400},  // winter: +1 h
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        UseZone(c.zone);
        int64_t seconds = 0;
        // Success comes back as the bool, apart from the seconds, so -1 can be a proper result. In
        // the summer case 12:00 local is 10:00 UTC, in the winter case 11:00 UTC.
        ASSERT_TRUE(SecondsFromLocalTime(c.local, seconds));
        EXPECT_EQ(seconds, c.seconds);
        CivilTime back;
        ASSERT_TRUE(LocalTimeOf(c.seconds, back));
        EXPECT_EQ(back.year, c.local.year);
        EXPECT_EQ(back.month, c.local.month);
        EXPECT_EQ(back.day, c.local.day);
        EXPECT_EQ(back.hour, c.local.hour);
        EXPECT_EQ(back.minute, c.local.minute);
        EXPECT_EQ(back.second, c.local.second);
    }
}

TEST_F(LocalTimeTest, NormalisesOutOfRangeFields) {
    UseZone("UTC0");
    int64_t seconds = 0;
    // Month 13 of 2025 is one past December and has to become January 2026.
    ASSERT_TRUE(SecondsFromLocalTime({2025, 13, 1, 0, 0, 0}, seconds));
    int64_t expected = 0;
    ASSERT_TRUE(SecondsFromLocalTime({2026, 1, 1, 0, 0, 0}, expected));
    EXPECT_EQ(seconds, expected);
}
#endif

class TempFolder : public ::testing::Test {
protected:
#if defined(_WIN32)
    void SetUp() override {
        const auto base = std::filesystem::temp_directory_path();
        root_ = (base / ("wz_platform_" + std::to_string(GetCurrentProcessId()))).string();
        // Process ids are reused, so an earlier run may have left a folder of this name, and
        // create_directory returns false for one that exists.
        std::filesystem::remove_all(root_);
        ASSERT_TRUE(std::filesystem::create_directory(root_));
    }
#else
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array, and
        // root_ can be set only after the call.
        char pattern[] = "/tmp/wz_platform_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
#endif
    void TearDown() override {
        // The overload with an error code does not throw when something cannot be deleted.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string root_;
};

TEST_F(TempFolder, FileOperations) {
    const std::string folder = root_ + "/Log/";
    EXPECT_FALSE(DirectoryExists(folder.c_str()));
    EXPECT_FALSE(CreateDirectoryOneLevel((root_ + "/missing/child").c_str())) << "one level only";
    EXPECT_TRUE(CreateDirectoryOneLevel(folder.c_str()));
    // An existing folder counts as success, so callers need not check for it first.
    EXPECT_TRUE(CreateDirectoryOneLevel(folder.c_str())) << "already there";
    EXPECT_TRUE(DirectoryExists(folder.c_str()));

    const std::string file = folder + "a.log";
    // -1 keeps a missing file apart from an empty one, whose size is 0.
    EXPECT_EQ(FileSize(file.c_str()), -1);
    EXPECT_TRUE(AppendToFile(file.c_str(), "abc", 3));
    EXPECT_TRUE(AppendToFile(file.c_str(), "\r\n", 2));
    // Three bytes plus two: the second call adds to the first, and the line end is stored as
    // given. A Windows text mode would turn \n into \r\n and give 6.
    EXPECT_EQ(FileSize(file.c_str()), 5);
    EXPECT_EQ(FileSize(folder.c_str()), -1) << "a folder is not a file";

    const std::string moved = folder + "b.log";
    EXPECT_TRUE(RenameFile(file.c_str(), moved.c_str()));
    EXPECT_FALSE(RenameFile(file.c_str(), moved.c_str())) << "source gone";
    EXPECT_EQ(FileSize(moved.c_str()), 5);
    EXPECT_TRUE(RemoveFile(moved.c_str()));
    EXPECT_FALSE(RemoveFile(moved.c_str()));
    // Appending creates a missing file, but not a missing folder.
    EXPECT_FALSE(AppendToFile((root_ + "/missing/x.log").c_str(), "x", 1));
}

TEST(Paths, ExecutableAndModuleFolders) {
    std::string executable;
    ASSERT_TRUE(ExecutablePath(executable));
#if defined(_WIN32)
    EXPECT_EQ(executable.substr(1, 2), ":\\") << "a full path with its drive";
#else
    EXPECT_EQ(executable.front(), '/');
#endif
    EXPECT_NE(executable.find("platform_services_test"), std::string::npos);
    // The test's own code lies in the executable.
    EXPECT_EQ(ModuleFolder(reinterpret_cast<const void*>(&ExecutablePath)), FolderOf(executable));

    const std::string separator(1, kPathSeparator);
    // FolderOf keeps the closing separator, so a file name can be appended directly. A bare name
    // gives an empty string, and appending to that leaves the name bare.
    EXPECT_EQ(FolderOf(separator + "a" + separator + "b" + separator + "c.so"), separator + "a" + separator + "b" + separator);
    EXPECT_EQ(FolderOf(separator + "c.so"), separator);
    EXPECT_EQ(FolderOf("c.so"), "");
    EXPECT_EQ(TemporaryFolder().back(), kPathSeparator);
    EXPECT_EQ(ModuleFolder(nullptr), "");
}

#if defined(_WIN32)
constexpr char kMonitorFile[] = "DllMonitor.dll";
// The decorated form of a 32-bit stdcall export: a leading underscore, and after the @ the bytes
// of its arguments, here one pointer.
constexpr char kMonitorInit[] = "_dllMonitor_Init@4";
#else
constexpr char kMonitorFile[] = "libDllMonitor.so";
constexpr char kMonitorInit[] = "dllMonitor_Init";
#endif

TEST(DynamicLibrary, LoadsLooksUpAndReleases) {
    // WZ_TEST_LIB_DIR has to end with a separator: the file name is joined on directly, and the
    // POSIX branch below compares the folder with it exactly.
    const std::string path = std::string(WZ_TEST_LIB_DIR) + kMonitorFile;
    DynamicLibrary library;
    EXPECT_TRUE(library.Close()) << "nothing loaded";
    ASSERT_TRUE(library.Open(path.c_str())) << library.LastError();
    EXPECT_NE(library.Symbol(kMonitorInit), nullptr);
    EXPECT_EQ(library.Symbol("dllMonitor_NoSuchEntry"), nullptr);
    using InitFn = uintptr_t (*)(const char*);
    // The typed lookup is only checked for null; the entry point is not called.
    EXPECT_NE(library.Function<InitFn>(kMonitorInit), nullptr);
    // The folder of a loaded library's code is the folder it was loaded from.
#if defined(_WIN32)
    EXPECT_TRUE(std::filesystem::equivalent(ModuleFolder(library.Symbol(kMonitorInit)) + kMonitorFile, path))
        << "the loader gives the Windows form of the path";
#else
    EXPECT_EQ(ModuleFolder(library.Symbol(kMonitorInit)), WZ_TEST_LIB_DIR);
#endif
    EXPECT_TRUE(library.Close());
    EXPECT_FALSE(library.IsOpen());
    // After Close a lookup gives null instead of an address in the unloaded library.
    EXPECT_EQ(library.Symbol(kMonitorInit), nullptr);

    EXPECT_FALSE(library.Open("/nonexistent/libnothing.so"));
    EXPECT_FALSE(library.LastError().empty());
    EXPECT_NE(library.LastErrorCode(), 0);
    EXPECT_FALSE(library.Open(nullptr));
}

// Each failure carries the system's code of the step that failed: the loader leaves none.
// Windows: GetLastError's codes (ERROR_MOD_NOT_FOUND 126, ERROR_BAD_EXE_FORMAT 193,
// ERROR_PROC_NOT_FOUND 127).
#if defined(_WIN32)
constexpr int kNoFile = 126, kNoFolder = 126, kNotALibrary = 193, kNoEntryPoint = 127;
#else
constexpr int kNoFile = ENOENT, kNoFolder = ENOTDIR, kNotALibrary = ENOEXEC, kNoEntryPoint = ESRCH;
#endif

TEST(DynamicLibrary, FailuresCarryTheCodeOfTheFailedStep) {
    const std::string monitor = std::string(WZ_TEST_LIB_DIR) + kMonitorFile;
    // The third path uses the library file as if it were a folder, which the system reports
    // differently from a name that is not there.
    const struct {
        const char* name;
        std::string path;
        int code;
    } cases[] = {
        {"missing file", "/nonexistent/libnothing.so", kNoFile},
        {"bare name not on the search path", "libwz_no_such_library.so", kNoFile},
        {"path through a file", monitor + "/libnothing.so", kNoFolder},
        {"not a library", std::string(WZ_TEST_SOURCE_FILE), kNotALibrary},
#if !defined(_WIN32)  // wine does not return from loading a folder
        {"a folder", WZ_TEST_LIB_DIR, ENOEXEC},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so no code or message of the case before can satisfy the
        // checks.
        DynamicLibrary library;
        EXPECT_FALSE(library.Open(c.path.c_str()));
        EXPECT_EQ(library.LastErrorCode(), c.code) << library.LastError();
        EXPECT_FALSE(library.LastError().empty());
    }

    DynamicLibrary library;
    ASSERT_TRUE(library.Open(monitor.c_str())) << library.LastError();
    // A successful Open leaves code 0, so the code read after the failed lookup below comes from
    // that lookup. The message must also name the entry that was not found.
    EXPECT_EQ(library.LastErrorCode(), 0);
    EXPECT_EQ(library.Symbol("dllMonitor_NoSuchEntry"), nullptr);
    EXPECT_EQ(library.LastErrorCode(), kNoEntryPoint);
    EXPECT_NE(library.LastError().find("dllMonitor_NoSuchEntry"), std::string::npos) << library.LastError();
}

// The lock lives in a file of the folder it is opened in: a fresh folder per test.
class NamedSemaphoreTest : public TempFolder {
protected:
    std::string Folder() const { return root_ + "/"; }
#if defined(_WIN32)
    // Windows semaphore names are not tied to the test's folder, so the process id keeps parallel
    // runs apart.
    const std::string name_ = "wz_platform_test_" + std::to_string(GetCurrentProcessId());
#else
    const std::string name_ = "wz_platform_test_" + std::to_string(getpid());
#endif
};

TEST_F(NamedSemaphoreTest, OneCountSharedByNameOwnerOnly) {
    // Two objects in one process act as two users of the lock, since ownership belongs to the
    // object and not to the process.
    NamedSemaphore first;
    NamedSemaphore second;
    ASSERT_TRUE(first.Open(Folder().c_str(), name_.c_str()));
    ASSERT_TRUE(second.Open(Folder().c_str(), name_.c_str())) << "opens the same lock";

#if !defined(_WIN32)  // Windows: a kernel semaphore, no file
    struct stat status {};
    ASSERT_EQ(stat((Folder() + name_ + ".lock").c_str(), &status), 0);
    // The lock file may be read and written by its owner only; the mask drops the file type bits
    // from the mode.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
#endif

    EXPECT_TRUE(first.WaitFor(200));
    EXPECT_FALSE(first.WaitFor(0)) << "its one count is taken, by itself too";
    EXPECT_FALSE(second.WaitFor(0)) << "the one count is taken";
    // A short wait on a taken lock has to run out and report false, not block.
    EXPECT_FALSE(second.WaitFor(5));
    first.Release();
    EXPECT_TRUE(second.WaitFor(200));
    // If a Release without ownership gave the count back, first could take the lock here while
    // second still holds it.
    first.Release();  // holds nothing: gives nothing back
    EXPECT_FALSE(first.WaitFor(0)) << "still the second's";
    // No Release comes before this Close, so the next wait succeeds only if closing returns the
    // count.
    second.Close();  // closing gives back what it held
    EXPECT_TRUE(first.WaitFor(0));
    first.Release();

    first.Close();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_FALSE(first.WaitFor(0));
    first.Release();  // harmless when closed
}

TEST_F(NamedSemaphoreTest, OtherNamesAndFoldersAreOtherLocks) {
    NamedSemaphore held;
    NamedSemaphore other_name;
    NamedSemaphore other_folder;
    const std::string folder = root_ + "/other/";
    ASSERT_TRUE(CreateDirectoryOneLevel(folder.c_str()));
    ASSERT_TRUE(held.Open(Folder().c_str(), name_.c_str()));
    // The longer name begins with the held one, so a match on the beginning alone would fail here.
    ASSERT_TRUE(other_name.Open(Folder().c_str(), (name_ + "x").c_str()));
    ASSERT_TRUE(held.WaitFor(0));
    EXPECT_TRUE(other_name.WaitFor(0));
#if !defined(_WIN32)  // Windows: one kernel name space, the folder plays no part
    ASSERT_TRUE(other_folder.Open(folder.c_str(), name_.c_str()));
    EXPECT_TRUE(other_folder.WaitFor(0));
#endif
}

TEST_F(NamedSemaphoreTest, RejectsBadNamesMissingFoldersAndLinks) {
    NamedSemaphore semaphore;
    // The name becomes part of the lock file's path, where a slash would point into another
    // folder.
    EXPECT_FALSE(semaphore.Open(Folder().c_str(), "a/b"));
    EXPECT_FALSE(semaphore.Open(Folder().c_str(), ""));
    EXPECT_FALSE(semaphore.Open(Folder().c_str(), nullptr));
    EXPECT_FALSE(semaphore.Open(nullptr, name_.c_str()));
    // 300 characters are more than the 255 that common file systems allow for a file name.
    EXPECT_FALSE(semaphore.Open(Folder().c_str(), std::string(300, 'n').c_str()));
#if !defined(_WIN32)  // Windows: a kernel semaphore, the folder plays no part
    EXPECT_FALSE(semaphore.Open((root_ + "/missing/").c_str(), name_.c_str()));
    // A link planted where the lock file goes is not followed.
    const std::string target = root_ + "/target";
    // The target does not exist, so an open that followed the link and created the file would
    // leave one there; the size of -1 below shows that none appeared.
    ASSERT_EQ(symlink(target.c_str(), (Folder() + name_ + ".lock").c_str()), 0);
    EXPECT_FALSE(semaphore.Open(Folder().c_str(), name_.c_str()));
    EXPECT_EQ(FileSize(target.c_str()), -1) << "nothing created through the link";
#endif
    // The same object went through each failed Open and must still count as closed.
    EXPECT_FALSE(semaphore.IsOpen());
}

}  // namespace
}  // namespace wz::platform
