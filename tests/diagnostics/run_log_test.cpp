// The run log: line format, levels, cuts, rotation, folders, and concurrent first writers
// from threads and from processes.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cctype>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/run_log.h"
#include "platform/files.h"
#include "platform/named_semaphore.h"
#include "platform/paths.h"

namespace wz {
namespace {

#if defined(_WIN32)
// Tests the run log by writing entries and reading the files back from disk. The fixture gives
// each test its own folder, lock name and pretended executable path; Lines() and HasTimePrefix()
// then take the text apart so that everything after the time can be compared exactly. Later tests
// add competition for the write lock, from threads, forked children and separately started peer
// programs, with one set of process helpers per platform under the same names. Log settings are
// global to the process, so SetUp resets them before a test and TearDown after it.
unsigned long ProcessId() {
    return GetCurrentProcessId();
}
#else
unsigned long ProcessId() {
    return static_cast<unsigned long>(getpid());
}
#endif

// Paths are built with the platform's separator: the log finds its folder by it.
const std::string kSep(1, platform::kPathSeparator);

// A file that cannot be opened reads as an empty string, just like an empty file. Tests that need
// to tell the two apart ask platform::FileSize, which gives -1 for a missing file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines of a log file, each with its " \r\n" ending removed; a line without it fails.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        // For "a \r\nb \r\n" the ending is found at 1, which gives the line "a", and the next
        // search starts at 4.
        const size_t end = text.find(" \r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated line: " << text.substr(start);
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 3;
    }
    return lines;
}

// "[YYYY-MM-DD hh:mm:ss]" followed by rest.
bool HasTimePrefix(const std::string& line, std::string& rest) {
    // A 'd' stands for any digit and other characters stand for themselves; the prefix is 21
    // characters long. Only the form is checked, so a time with impossible values would pass.
    const std::string shape = "[dddd-dd-dd dd:dd:dd]";
    if (line.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        // The cast matters because isdigit is undefined for negative values, and a plain char
        // above 127 can be negative.
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
    }
    rest = line.substr(shape.size());
    return true;
}

// Points the log at a folder of the test's own. With no folder given to RunLogInit, the log goes
// into "Log" beside the executable, so the pretended path root_/host puts it under root_. No file
// named host has to exist.
class RunLogTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        static int folders = 0;
        root_ = (std::filesystem::temp_directory_path() /
                 ("wz_runlog_" + std::to_string(ProcessId()) + "_" + std::to_string(folders++)))
                    .string();
        // A process id can be reused, so a folder left by an earlier run may have this very name.
        std::filesystem::remove_all(root_);
        ASSERT_TRUE(std::filesystem::create_directory(root_));
#else
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/wz_runlog_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
#endif
        testing::ResetRunLog();
        testing::SetRunLogLockName(lock_name_.c_str());
        testing::SetRunLogExecutablePath((root_ + kSep + "host").c_str());
        RunLogInit("DecodeLog", nullptr);
    }
    void TearDown() override {
        testing::SetRunLogExecutablePath(nullptr);
        testing::SetRunLogLockName(nullptr);
        testing::ResetRunLog();
        // With an error code remove_all reports failure instead of throwing, so a leftover file
        // does not fail a test that has passed.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // Generation 0 is the file being written; higher numbers are older.
    std::string Generation(int n) const { return root_ + kSep + "Log" + kSep + "DecodeLog" + std::to_string(n) + ".log"; }
    std::string Current() const { return ReadAll(Generation(0)); }
    std::string LogFolder() const { return root_ + kSep + "Log" + kSep; }

    std::string root_;
    // Never the real lock's name: a test that dies holding a lock leaves only its own.
    const std::string lock_name_ =
        "wz_runlog_test_" + std::to_string(ProcessId()) + "_" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(RunLogTest, FirstEntryCreatesTheFolderAndWritesTheLineByteForByte) {
    EXPECT_FALSE(platform::DirectoryExists((root_ + kSep + "Log").c_str()));
    RunLogWrite("..\\src\\dllmain", "DecodeLoadLibrary", 113,
                kRunLogError, "h264_decode_end GetProcAddress Failed\xA3\xBA%d", 127);
    const std::string text = Current();
    std::string rest;
    ASSERT_TRUE(HasTimePrefix(text, rest)) << text;
    // The literal is split before 127 because a hex escape takes in every hex digit that follows:
    // "\xBA127" would be read as one escape that is too large for a char.
    EXPECT_EQ(rest,
              "[..\\src\\dllmain-113][DecodeLoadLibrary][ERROR]--->"
              "h264_decode_end GetProcAddress Failed\xA3\xBA" "127 \r\n");
}

TEST_F(RunLogTest, LevelTexts) {
    const struct {
        int level;
        // Known levels are padded to five characters, which keeps the columns aligned. Levels
        // outside the known range, on either side, still write their entry but with empty
        // brackets.
        const char* text;
    } cases[] = {{0, "ERROR"}, {1, " WARN"}, {2, " INFO"}, {7, ""}, {-1, ""}};
    for (const auto& c : cases) RunLogWrite("f", "g", 1, c.level, "level %d", c.level);
    const std::vector<std::string> lines = Lines(Current());
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string rest;
        ASSERT_TRUE(HasTimePrefix(lines[i], rest));
        EXPECT_EQ(rest, "[f-1][g][" + std::string(cases[i].text) + "]--->level " +
                            std::to_string(cases[i].level));
    }
}

TEST_F(RunLogTest, NullFileOrFunctionWritesNothing) {
    RunLogWrite(nullptr, "g", 1, 0, "x");
    RunLogWrite("f", nullptr, 1, 0, "x");
    // Checks for a missing file rather than an empty one: the refused calls must not even create
    // the log.
    EXPECT_EQ(platform::FileSize(Generation(0).c_str()), -1);
}

TEST_F(RunLogTest, LongMessagesAreCutAndOverlongLinesDropped) {
    const std::string long_message(2000, 'm');
    // The largest 32-bit line number shows that the field is printed as unsigned; a signed format
    // would give -1.
    RunLogWrite("f", "g", 4294967295u, 0, "%s", long_message.c_str());
    std::vector<std::string> lines = Lines(Current());
    ASSERT_EQ(lines.size(), 1u);
    std::string rest;
    ASSERT_TRUE(HasTimePrefix(lines[0], rest));
    EXPECT_EQ(rest, "[f-4294967295][g][ERROR]--->" + std::string(1023, 'm'));

    // A line beyond 2047 bytes is dropped whole, never cut or overrun.
    const std::string long_file(1100, 'f');
    // The message is first cut to 1023, but 42 fixed bytes, 1100 for the file name and 1023 for
    // the message still make 2165, over the limit of 2047.
    RunLogWrite(long_file.c_str(), "g", 1, 0, "%s", long_message.c_str());
    EXPECT_EQ(Lines(Current()).size(), 1u);
    // Just fitting: 2047 bytes with the ending.
    {
        // The time takes 21 bytes, the brackets and arrow 18 and the ending 3, so 42 are fixed.
        // That leaves 2047 - 42 - 1023 = 982 bytes for the file name.
        const size_t fixed = 21 + std::string("[-1][g][ERROR]--->").size() + 3;
        const std::string file(2047 - fixed - 1023, 'F');
        RunLogWrite(file.c_str(), "g", 1, 0, "%s", long_message.c_str());
    }
    lines = Lines(Current());
    ASSERT_EQ(lines.size(), 2u);
    // Lines() removed the three bytes of the ending, so they are added back before comparing.
    EXPECT_EQ(lines[1].size() + 3, 2047u);
}

TEST_F(RunLogTest, RotatesPastThreeMebibytesKeepingFiveGenerations) {
    ASSERT_TRUE(platform::CreateDirectoryOneLevel((root_ + kSep + "Log").c_str()));
    for (int n = 1; n <= 4; ++n) {
        // Each older file holds its own number as text, so the checks below can tell which file
        // was moved where.
        const std::string marker = "generation " + std::to_string(n);
        ASSERT_TRUE(platform::AppendToFile(Generation(n).c_str(), marker.data(), marker.size()));
    }
    // Exactly 3 MiB does not rotate yet.
    std::ofstream(Generation(0), std::ios::binary).close();
    // Stretches the empty file to the limit without writing 3 MiB of entries.
    std::filesystem::resize_file(Generation(0), kRunLogRotateBytes);
    RunLogWrite("f", "g", 1, 0, "at the limit");
    // The size is checked before an entry is added, so a file exactly at the limit still takes
    // this one and grows past it. The next write is the one that rotates.
    EXPECT_GT(platform::FileSize(Generation(0).c_str()), kRunLogRotateBytes);
    EXPECT_EQ(ReadAll(Generation(1)), "generation 1");

    const int64_t full_size = platform::FileSize(Generation(0).c_str());
    RunLogWrite("f", "g", 2, 0, "after rotation");
    const std::vector<std::string> lines = Lines(Current());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("after rotation"), std::string::npos);
    // The file that was current is recognised by its size, since it carries no marker.
    EXPECT_EQ(platform::FileSize(Generation(1).c_str()), full_size);
    EXPECT_EQ(ReadAll(Generation(2)), "generation 1");
    EXPECT_EQ(ReadAll(Generation(3)), "generation 2");
    EXPECT_EQ(ReadAll(Generation(4)), "generation 3");
    // Five files are kept, 0 to 4. The old generation 4 would have become 5, and its marker is now
    // gone from the set.
    EXPECT_EQ(platform::FileSize(Generation(5).c_str()), -1) << "the oldest was deleted";
}

TEST_F(RunLogTest, InitWithAFolderWritesThere) {
    // Nothing has created this folder, so the write has to make it. The name and folder given here
    // replace those from SetUp.
    const std::string folder = root_ + kSep + "chosen" + kSep + "";
    RunLogInit("Named", folder.c_str());
    RunLogWrite("f", "g", 1, 2, "here");
    EXPECT_NE(ReadAll(folder + "Named0.log").find("[ INFO]--->here"), std::string::npos);
    EXPECT_FALSE(platform::DirectoryExists((root_ + kSep + "Log").c_str()));
}

TEST_F(RunLogTest, NoNameGivesRunLog) {
    // The reset forgets the name given in SetUp but leaves the pretended executable path in place,
    // which is why the log is still expected under root_.
    testing::ResetRunLog();
    RunLogInit(nullptr, nullptr);
    RunLogWrite("f", "g", 1, 0, "unnamed");
    EXPECT_NE(ReadAll(root_ + kSep + "Log" + kSep + "RunLog0.log").find("unnamed"), std::string::npos);
}

TEST_F(RunLogTest, UnknownExecutableLogsIntoTheTemporaryFolder) {
    // The temporary folder is shared with other processes, so the name carries the process id.
    const std::string name = "wz_runlog_test_" + std::to_string(ProcessId()) + "_";
    testing::ResetRunLog();
    testing::SetRunLogExecutablePath("");
    RunLogInit(name.c_str(), nullptr);
    RunLogWrite("f", "g", 1, 0, "no executable");
    const std::string path = platform::TemporaryFolder() + name + "0.log";
    EXPECT_NE(ReadAll(path).find("no executable"), std::string::npos);
    // This log lies outside root_, where TearDown does not clean up.
    platform::RemoveFile(path.c_str());
}

TEST_F(RunLogTest, PathsThatDoNotFitDropTheEntry) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows creates no folder whose path reaches MAX_PATH (260), the log's own bound";
#endif
    // root_ is 21 characters long here, so the folder's path has 262 and is already past the log's
    // bound of 260. The 240 characters of its last part are still short enough for the file system
    // to create it.
    const std::string deep = root_ + kSep + "" + std::string(240, 'd');
    ASSERT_TRUE(platform::CreateDirectoryOneLevel(deep.c_str()));
    testing::ResetRunLog();
    testing::SetRunLogExecutablePath((deep + kSep + "host").c_str());
    RunLogInit("DecodeLog", nullptr);
    RunLogWrite("f", "g", 1, 0, "dropped");
    EXPECT_FALSE(platform::DirectoryExists((deep + kSep + "Log").c_str()));

    // A later entry with a path that fits works: nothing was half set.
    testing::SetRunLogExecutablePath((root_ + kSep + "host").c_str());
    RunLogWrite("f", "g", 1, 0, "kept");
    EXPECT_NE(Current().find("kept"), std::string::npos);
}

TEST_F(RunLogTest, AHeldWriteLockDelaysTheEntryButNeverLosesOrOverReleasesIt) {
    // The lock is opened in the log's folder before any entry has been written, so the folder must
    // be made by hand.
    ASSERT_TRUE(platform::CreateDirectoryOneLevel(LogFolder().c_str()));
    platform::NamedSemaphore lock;
    ASSERT_TRUE(lock.Open(LogFolder().c_str(), lock_name_.c_str()));
    ASSERT_TRUE(lock.WaitFor(10000));  // as another process appending right now
    RunLogWrite("f", "g", 1, 0, "written after the wait");
    EXPECT_NE(Current().find("written after the wait"), std::string::npos);
    // The writer that timed out gave nothing back: the one count is still ours.
    platform::NamedSemaphore second;
    ASSERT_TRUE(second.Open(LogFolder().c_str(), lock_name_.c_str()));
    // A zero wait is a probe. It would succeed if the writer had released a count after its own
    // wait ran out.
    EXPECT_FALSE(second.WaitFor(0));
    lock.Release();
    RunLogWrite("f", "g", 2, 0, "with the lock");
    // The lock has a single count. Taking it shows that the writer put it back, and the failed
    // probe after it shows that it was not put back twice, which would let two writers in at once.
    ASSERT_TRUE(lock.WaitFor(10000)) << "the writer released what it took";
    EXPECT_FALSE(second.WaitFor(0)) << "and no more";
    lock.Release();
    EXPECT_EQ(Lines(Current()).size(), 2u);
}

TEST_F(RunLogTest, ConcurrentFirstWritersFromThreads) {
    constexpr int kThreads = 8;
    constexpr int kEntries = 50;
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            ready.fetch_add(1);
            // Holds the threads until all of them are running, so that their first writes, which
            // create the folder and the file, collide as closely as possible.
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kEntries; ++i) RunLogWrite("f", "g", static_cast<uint32_t>(t), 0, "entry %d", i);
        });
    }
    for (auto& writer : writers) writer.join();
    const std::vector<std::string> lines = Lines(Current());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEntries));
    std::vector<int> per_thread(kThreads, 0);
    for (const std::string& line : lines) {
        std::string rest;
        ASSERT_TRUE(HasTimePrefix(line, rest)) << line;
        int thread = -1;
        int entry = -1;
        // The thread's number was passed as the line number, so each line names its writer.
        ASSERT_EQ(std::sscanf(rest.c_str(), "[f-%d][g][ERROR]--->entry %d", &thread, &entry), 2) << rest;
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, kThreads);
        // The counter moves on with each line, so a lost, repeated or reordered entry breaks the
        // sequence. Together with the total of 400 lines this accounts for every entry.
        EXPECT_EQ(entry, per_thread[static_cast<size_t>(thread)]++) << "one thread's entries in order";
    }
}

#if defined(_WIN32)
TEST(RunLogProcesses, ForkedWriters) {
    GTEST_SKIP() << "fork has no Windows form; the peer programs below write from other processes";
}
#else
// Nothing is logged before the forks, so each child opens the log for itself, with the settings it
// inherited from SetUp. The children's 400 lines must all arrive whole.
TEST_F(RunLogTest, ConcurrentWritersFromProcesses) {
    constexpr int kProcesses = 4;
    constexpr int kEntries = 100;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < kEntries; ++i) RunLogWrite("proc", "g", static_cast<uint32_t>(p), 1, "entry %d", i);
            // _exit ends the child at once; returning or calling exit would run the parent's test
            // and clean-up code a second time in the copy.
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> lines = Lines(Current());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kProcesses * kEntries));
    for (const std::string& line : lines) {
        std::string rest;
        ASSERT_TRUE(HasTimePrefix(line, rest)) << line;
        EXPECT_EQ(rest.rfind("[proc-", 0), 0u) << rest;
    }
}

#endif

// The other processes: run_log_peer of this build, and the one of a build for the other
// pointer width when WZ_TEST_OTHER_BITNESS_BUILD names that build's folder (the 32-bit stage
// of the test script gives the 64-bit build).
struct Peer {
    std::string program;
    bool other_bitness;
};

// This build's peer comes first and the other build's, if there is one, last. The pointer width
// test relies on that order when it looks at peers.back().
std::vector<Peer> Peers() {
    std::vector<Peer> peers = {{WZ_TEST_RUN_LOG_PEER, false}};
    if (const char* other = std::getenv("WZ_TEST_OTHER_BITNESS_BUILD"); other != nullptr && other[0] != '\0')
        peers.push_back({std::string(other) + "/tests/run_log_peer", true});
    return peers;
}

// A running peer with its standard output on a pipe.
#if defined(_WIN32)
struct RunningPeer {
    HANDLE process = nullptr;
    HANDLE output = nullptr;  // read end
    bool started() const { return process != nullptr; }
};

RunningPeer StartPeer(const std::string& program, const std::vector<std::string>& arguments) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return {};
    // The pipe was created with both ends inheritable, but the peer should get only the write end.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    // The arguments are folders and plain words: quotes around each, and a folder's final
    // backslash doubled so that it does not escape the closing quote.
    std::string command_line = "\"" + program + "\"";
    for (const std::string& argument : arguments) {
        command_line += " \"" + argument + (argument.ends_with('\\') ? "\\\"" : "\"");
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL created =
        CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // The parent's copy of the write end has to go, or a read would wait forever after the peer
    // has ended instead of reporting the end of the pipe.
    CloseHandle(write_end);
    if (!created) {
        CloseHandle(read_end);
        return {};
    }
    CloseHandle(process.hThread);
    return {process.hProcess, read_end};
}

// The peer's first line of output, without its newline; empty when it ended first.
std::string ReadLine(const RunningPeer& peer) {
    std::string line;
    char c = 0;
    DWORD read = 0;
    // Reads one byte at a time and blocks until the peer has written its line. The '\r' that
    // Windows text output puts before a newline is dropped, so both platforms give the same line.
    while (ReadFile(peer.output, &c, 1, &read, nullptr) && read == 1 && c != '\n') {
        if (c != '\r') line += c;
    }
    return line;
}

// TerminateProcess makes this the exit status, and it matches the 128 + SIGKILL that the POSIX
// helpers give.
constexpr int kKilledStatus = 137;
void Kill(const RunningPeer& peer) {
    EXPECT_TRUE(TerminateProcess(peer.process, kKilledStatus));
}

int WaitForExit(const RunningPeer& peer) {
    DWORD status = 0;
    if (WaitForSingleObject(peer.process, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(peer.process, &status))
        return -1;
    return static_cast<int>(status);
}

void Close(RunningPeer& peer) {
    CloseHandle(peer.output);
    CloseHandle(peer.process);
    peer = {};
}

// A Windows semaphore is not given back for a holder that dies: its count stays taken for
// the processes that have it open, and their writers append after their 200 ms wait.
constexpr bool kKilledHolderReleases = false;
#else
struct RunningPeer {
    pid_t pid = -1;
    int output = -1;
    bool started() const { return pid > 0; }
};

// Forks and runs the program with its standard output on the pipe. If the program cannot be run,
// the child ends with status 127 while started() is still true, so the failure shows up as an
// empty first line or a wrong exit status.
RunningPeer StartPeer(const std::string& program, const std::vector<std::string>& arguments) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Without this the parent would hold a write end itself, and ReadLine would never see the end
    // of the output of a peer that died.
    close(pipe_ends[1]);
    if (child < 0) {
        close(pipe_ends[0]);
        return {};
    }
    return {child, pipe_ends[0]};
}

// The peer's first line of output, without its newline; empty when it ended first.
std::string ReadLine(const RunningPeer& peer) {
    std::string line;
    char c = 0;
    while (read(peer.output, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

constexpr int kKilledStatus = 128 + SIGKILL;
void Kill(const RunningPeer& peer) {
    EXPECT_EQ(kill(peer.pid, SIGKILL), 0);
}

// Also collects the ended child. A normal exit gives its own status and a signal gives 128 plus
// its number, so SIGKILL gives 137.
int WaitForExit(const RunningPeer& peer) {
    int status = 0;
    if (waitpid(peer.pid, &status, 0) != peer.pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Close(RunningPeer& peer) {
    close(peer.output);
    peer = {};
}

// The kernel drops a record lock with its holder, however the holder ends.
constexpr bool kKilledHolderReleases = true;
#endif

constexpr unsigned kOwnBits = sizeof(void*) * 8;

TEST_F(RunLogTest, AHolderKilledWhileHoldingTheLockLeavesItFree) {
    ASSERT_TRUE(platform::CreateDirectoryOneLevel(LogFolder().c_str()));
    platform::NamedSemaphore lock;
    ASSERT_TRUE(lock.Open(LogFolder().c_str(), lock_name_.c_str()));
    for (const Peer& peer : Peers()) {
        SCOPED_TRACE(peer.program);
        RunningPeer holder = StartPeer(peer.program, {LogFolder(), lock_name_, "hold"});
        ASSERT_TRUE(holder.started());
        unsigned bits = 0;
        // This wait is what orders the two processes: the peer prints its line only after it has
        // the lock, so the probe below cannot come too early.
        const std::string line = ReadLine(holder);
        ASSERT_EQ(std::sscanf(line.c_str(), "held %u", &bits), 1) << "peer said: " << line;
        if (peer.other_bitness) {
            EXPECT_NE(bits, kOwnBits);
        }

        EXPECT_FALSE(lock.WaitFor(0)) << "the peer's lock excludes us";
        // The peer does not let go, so this entry is written only after the log's own wait for the
        // lock has run out.
        RunLogWrite("f", "g", bits, 0, "while a %u-bit peer holds the lock", bits);

        Kill(holder);
        // Killing does not take effect at once. The lock may be probed only when the peer is known
        // to be gone.
        EXPECT_EQ(WaitForExit(holder), kKilledStatus);
        Close(holder);
        EXPECT_EQ(lock.WaitFor(0), kKilledHolderReleases) << "the dead holder's lock";
        // One count is out at this point on either platform: ours where the dead holder's lock was
        // freed, the dead holder's where it was not. A single release therefore leaves the lock
        // free for the next peer.
        lock.Release();
    }
    // One entry was written per peer, and none was lost to the held lock.
    EXPECT_EQ(Lines(Current()).size(), Peers().size());
}

TEST_F(RunLogTest, WritersOfEitherPointerWidthShareTheLogAndTheLock) {
    constexpr int kEntries = 300;
    // Two peers at least: the other build's when given, else this build's twice.
    std::vector<Peer> peers = Peers();
    if (peers.size() == 1) peers.push_back(peers.front());
    std::vector<RunningPeer> writers;
    for (size_t p = 0; p < peers.size(); ++p) {
        writers.push_back(StartPeer(peers[p].program, {LogFolder(), lock_name_, "write",
                                                       "peer" + std::to_string(p), std::to_string(kEntries)}));
        ASSERT_TRUE(writers.back().started());
    }
    // This process writes at the same time as the peers, as one more writer with its own label.
    for (int n = 0; n < kEntries; ++n) RunLogWrite("peer", "Write", kOwnBits, 2, "self %u %d", kOwnBits, n);
    for (RunningPeer& writer : writers) {
        EXPECT_EQ(WaitForExit(writer), 0);
        Close(writer);
    }

    const std::vector<std::string> lines = Lines(Current());
    // With two peers that is 3 x 300 = 900 lines.
    ASSERT_EQ(lines.size(), (peers.size() + 1) * kEntries);
    std::map<std::string, int> next_entry;  // per writer
    std::map<unsigned, int> per_width;
    for (const std::string& line : lines) {
        std::string rest;
        ASSERT_TRUE(HasTimePrefix(line, rest)) << line;
        unsigned line_bits = 0;
        char label[16] = {};
        unsigned bits = 0;
        int entry = -1;
        // The width %15s leaves room for the terminating zero in label. A line mixed from two
        // writers would fail to parse here or break one of the checks below.
        ASSERT_EQ(std::sscanf(rest.c_str(), "[peer-%u][Write][ INFO]--->%15s %u %d", &line_bits, label, &bits, &entry), 4)
            << rest;
        EXPECT_EQ(line_bits, bits);
        // A label not seen before starts at 0 in the map, which is also the number of each
        // writer's first entry.
        EXPECT_EQ(entry, next_entry[label]++) << "one writer's entries in order: " << label;
        ++per_width[bits];
    }
    EXPECT_EQ(next_entry.size(), peers.size() + 1);
    // Only a peer from the other build can bring in a second width; two copies of this build's
    // peer write the same one.
    if (peers.back().other_bitness) {
        EXPECT_EQ(per_width.size(), 2u) << "both pointer widths wrote";
    }
}
}  // namespace
}  // namespace wz
