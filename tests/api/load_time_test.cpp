// Load-time set-up and tear-down, in child processes: a host program loads a copy of the
// library from a temporary folder that holds some of its outside libraries.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "child_process.h"

namespace wz::api_test {
namespace {

const std::string kLogFile = "Log/DecodeLog0.log";

// The files as the library and its host look for them on this platform, and the system's
// codes of the failed steps: GetLastError's on Windows.
#if defined(_WIN32)
const std::string kHostFile = "api_host.exe";
const std::string kLibraryFile = "wzdecode.dll";
const std::string kH264File = "dllh264.dll";
const std::string kMonitorFile = "DllMonitor.dll";
#define WZ_H264_PATH R"(\S*\\dllh264\.dll)"
constexpr int kFileMissing = 126;        // ERROR_MOD_NOT_FOUND
constexpr int kNotALibrary = 193;        // ERROR_BAD_EXE_FORMAT
constexpr int kEntryPointMissing = 127;  // ERROR_PROC_NOT_FOUND
#else
const std::string kHostFile = "api_host";
const std::string kLibraryFile = "libwzdecode.so";
const std::string kH264File = "libdllh264.so";
const std::string kMonitorFile = "libDllMonitor.so";
#define WZ_H264_PATH R"(\S*/libdllh264\.so)"
constexpr int kFileMissing = ENOENT;
constexpr int kNotALibrary = ENOEXEC;
constexpr int kEntryPointMissing = ESRCH;
#endif

struct Folder {
    TemporaryFolder folder;
    std::string host;
    std::string library;

    std::string where;  // the folder holding the files: the temporary one or below it

    // h264 and monitor: files copied under the names the library loads; empty for none.
    Folder(const std::string& h264, const std::string& monitor, const std::string& subfolder = "") {
        where = folder.path() + subfolder;
        std::filesystem::create_directories(where);
        host = where + kHostFile;
        library = where + kLibraryFile;
        EXPECT_TRUE(CopyFile(WZ_TEST_HOST, host));
        EXPECT_TRUE(CopyFile(WZ_TEST_LIBRARY, library));
        if (!h264.empty()) {
            EXPECT_TRUE(CopyFile(h264, where + kH264File));
        }
        if (!monitor.empty()) {
            EXPECT_TRUE(CopyFile(monitor, where + kMonitorFile));
        }
    }
    ChildResult Run(const char* scenario, const std::vector<std::string>& environment = {}) {
        return RunChild({host, library, scenario}, environment);
    }
    std::string Log(bool* found) const { return ReadWholeFile(where + kLogFile, found); }
};

struct LoadCase {
    const char* name;
    const char* h264;     // file to install as libdllh264.so, or "" for none
    const char* monitor;  // file to install as libDllMonitor.so, or "" for none
    int status;
    const char* log_line;  // the one expected log line after its time stamp up to its code, as a
                           // regex; "" for none
    int code;              // the code that ends the line: the system's code of the failed step
};

// The time stamp, then source-line, function and level, then the message; GBK full-width
// colon before the code.
#define WZ_LOAD_FAILED \
    R"(\[\.\.\\src\\dllmain-58\]\[DecodeLoadLibrary\]\[ERROR\]--->)" WZ_H264_PATH R"( LoadLibrary Failed\xA3\xBA)"
const LoadCase kLoadCases[] = {
    {"everything present", WZ_TEST_H264, WZ_TEST_MONITOR, 0, "", 0},
    {"h264 library missing", "", WZ_TEST_MONITOR, 1, WZ_LOAD_FAILED, kFileMissing},
    {"h264 library not a library", WZ_TEST_NOT_A_LIBRARY, WZ_TEST_MONITOR, 1, WZ_LOAD_FAILED, kNotALibrary},
    {"h264 library without h264_decode_end", WZ_TEST_H264_NO_DECODE_END, WZ_TEST_MONITOR, 1,
     R"(\[\.\.\\src\\dllmain-113\]\[DecodeLoadLibrary\]\[ERROR\]--->h264_decode_end GetProcAddress Failed\xA3\xBA)", kEntryPointMissing},
    {"monitor missing", WZ_TEST_H264, "", 1, "", 0},
    {"monitor lacking entry points", WZ_TEST_H264, WZ_TEST_PARTIAL_MONITOR, 1, "", 0},
    {"both missing", "", "", 1, WZ_LOAD_FAILED, kFileMissing},
};

void ExpectLoadCase(const LoadCase& c) {
    SCOPED_TRACE(c.name);
    Folder folder(c.h264, c.monitor);
    const ChildResult result = folder.Run("load");
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output.find("library loaded") != std::string::npos, c.status == 0);
    bool found = false;
    const std::string log = folder.Log(&found);
    if (c.log_line[0] == '\0') {
        EXPECT_FALSE(found) << log;
        return;
    }
    ASSERT_TRUE(found);
    const std::regex line(std::string(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\])") + c.log_line +
                          std::to_string(c.code) + " \r\n$");
    EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST(LoadTime, ExitStatusAndRunLogPerMissingPiece) {
    for (const LoadCase& c : kLoadCases) ExpectLoadCase(c);
}

// The H.264 library of a build for the other pointer width, when WZ_TEST_OTHER_BITNESS_BUILD
// names that build's folder (the 32-bit stage of the test script gives the 64-bit build).
TEST(LoadTime, AnH264LibraryOfTheOtherPointerWidthIsNotLoadable) {
    const char* other_build = std::getenv("WZ_TEST_OTHER_BITNESS_BUILD");
    if (other_build == nullptr || other_build[0] == '\0') GTEST_SKIP() << "no build for the other pointer width";
    const std::string library = std::string(other_build) + "/lib/libdllh264.so";
    ASSERT_TRUE(std::filesystem::exists(library)) << library;
    ExpectLoadCase({"h264 library of the other pointer width", library.c_str(), WZ_TEST_MONITOR, 1,
                    WZ_LOAD_FAILED, kNotALibrary});
}
#undef WZ_LOAD_FAILED

// The outside libraries are loaded only from paths of fewer than 260 characters: from a
// deeper folder the library counts them as missing. The run log's own path does not fit
// either, so the failure leaves no line.
TEST(LoadTime, FolderTooDeepForTheLibraryPathsEndsTheProcess) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows itself starts no program and loads no DLL from a path of MAX_PATH (260) or more";
#endif
    const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e') + "/";
    Folder folder(WZ_TEST_H264, WZ_TEST_MONITOR, deep);
    ASSERT_GE(folder.where.size() + kH264File.size(), 260u);
    const ChildResult result = folder.Run("load");
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(std::filesystem::exists(folder.where + "Log"));
}

// At exit, and at an explicit unload. The run log's and the periodic timers' process-wide
// records are never freed and stay behind when the library is unmapped: leak checking is
// off for the unloading child.
TEST(LoadTime, DetachClosesOpenInstancesBeforeReleasingTheH264Library) {
    const char* const scenarios[] = {"two-open", "two-open-unload"};
    for (const char* scenario : scenarios) {
        SCOPED_TRACE(scenario);
        Folder folder(WZ_TEST_H264_RECORDER, WZ_TEST_MONITOR);
        const bool unloads = std::string(scenario) == "two-open-unload";
        const ChildResult result = folder.Run(scenario, unloads ? std::vector<std::string>{"LSAN_OPTIONS=detect_leaks=0"}
                                                                : std::vector<std::string>{});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.status, 0);
#if defined(_WIN32)
        // When the process ends, Windows has ended every other thread before the library's
        // detach runs: the library then closes nothing (the system reclaims it all), and only
        // an explicit unload closes the instances.
        const std::string closes = unloads ? "h264 decoder closed\nh264 decoder closed\n" : "";
#else
        const std::string closes = "h264 decoder closed\nh264 decoder closed\n";
#endif
        EXPECT_EQ(result.output, "library loaded\n"
                                 "two instances open\n" +
                                     closes + "h264 library unloaded\n");
        bool found = false;
        folder.Log(&found);
        EXPECT_FALSE(found);
    }
}

}  // namespace
}  // namespace wz::api_test
