// Load-time set-up and tear-down, in child processes: a host program loads a copy of the
// library from a temporary folder that holds some of its outside libraries.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <cstring>
#include <string>

#include "child_process.h"

namespace wz::api_test {
namespace {

const std::string kLogFile = "Log/DecodeLog0.log";

// The files as the library and its host look for them on this platform.
#if defined(_WIN32)
const std::string kHostFile = "api_host.exe";
const std::string kLibraryFile = "wzdecode.dll";
const std::string kH264File = "dllh264.dll";
const std::string kMonitorFile = "DllMonitor.dll";
#define WZ_H264_PATH_PATTERN R"(\S*\\dllh264\.dll)"
#else
const std::string kHostFile = "api_host";
const std::string kLibraryFile = "libwzdecode.so";
const std::string kH264File = "libdllh264.so";
const std::string kMonitorFile = "libDllMonitor.so";
#define WZ_H264_PATH_PATTERN R"(\S*/libdllh264\.so)"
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
    const char* log_line;  // the one expected log line after its time stamp, as a regex; "" none
};

// The time stamp, then source-line, function and level, then the message; GBK full-width
// colon before the code.
const LoadCase kLoadCases[] = {
    {"everything present", WZ_TEST_H264, WZ_TEST_MONITOR, 0, ""},
    {"h264 library missing", "", WZ_TEST_MONITOR, 1,
     R"(\[\.\.\\src\\dllmain-58\]\[DecodeLoadLibrary\]\[ERROR\]--->)" WZ_H264_PATH_PATTERN
     R"( LoadLibrary Failed\xA3\xBA[0-9]+ \r\n)"},
    {"h264 library without h264_decode_end", WZ_TEST_H264_NO_DECODE_END, WZ_TEST_MONITOR, 1,
     R"(\[\.\.\\src\\dllmain-113\]\[DecodeLoadLibrary\]\[ERROR\]--->h264_decode_end GetProcAddress Failed\xA3\xBA[0-9]+ \r\n)"},
    {"monitor missing", WZ_TEST_H264, "", 1, ""},
    {"monitor lacking entry points", WZ_TEST_H264, WZ_TEST_PARTIAL_MONITOR, 1, ""},
    {"both missing", "", "", 1,
     R"(\[\.\.\\src\\dllmain-58\]\[DecodeLoadLibrary\]\[ERROR\]--->)" WZ_H264_PATH_PATTERN
     R"( LoadLibrary Failed\xA3\xBA[0-9]+ \r\n)"},
};

TEST(LoadTime, ExitStatusAndRunLogPerMissingPiece) {
    for (const LoadCase& c : kLoadCases) {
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
            continue;
        }
        ASSERT_TRUE(found);
        const std::regex line(std::string(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\])") + c.log_line + "$");
        EXPECT_TRUE(std::regex_match(log, line)) << log;
    }
}

// The outside libraries are loaded only from paths of fewer than 260 characters: from a
// deeper folder the library counts them as missing. The run log's own path does not fit
// either, so the failure leaves no line.
TEST(LoadTime, FolderTooDeepForTheLibraryPathsEndsTheProcess) {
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
