// The run log: one line per failure that has no other way out, appended to files in a "Log"
// folder beside the host executable, rotated by size, serialised across processes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wz {

enum RunLogLevel : int {
    kRunLogError = 0,
    kRunLogWarn = 1,
    kRunLogInfo = 2,
};

// Name of the lock that serialises appends of all processes. On Windows it names a kernel
// semaphore; on POSIX systems the lock is a record lock on the file of that name plus
// ".lock" in the log folder.
inline constexpr char kRunLogLockName[] = "WriteFileLock";
// Longest path, with its terminator, the log keeps; longer ones drop the entry.
inline constexpr size_t kRunLogPathChars = 260;
inline constexpr size_t kRunLogMessageBytes = 1024;  // messages are cut to 1023 characters
inline constexpr size_t kRunLogLineBytes = 2048;     // longer lines are dropped
inline constexpr int64_t kRunLogRotateBytes = 3 * 1024 * 1024;
inline constexpr int kRunLogGenerations = 5;  // name0.log (current) to name4.log (oldest)
inline constexpr uint32_t kRunLogLockWaitMs = 200;

// Sets where the log goes. With a folder (ending in the path separator): the files are
// folder + name + "N.log". With only a name: the folder is found at the first entry (the
// executable's folder + "Log/"). With neither: "RunLog" is appended to the name kept so far.
// A null name with a folder stands for "RunLog". Paths that do not fit change nothing.
void RunLogInit(const char* name, const char* folder);

// Appends "[time][file-line][function][level]--->message \r\n" to the current file. Writes
// nothing when file or function is null, when a path or the line does not fit, or when the
// file cannot be opened. Waits at most 200 ms for the other writers, then writes anyway.
// Any thread; never reports a failure.
void RunLogWrite(const char* file, const char* function, uint32_t line, int level,
                 const char* format, ...) __attribute__((format(printf, 5, 6)));

// Closes this process's handle of the write lock (at unload). A later entry opens it again.
void RunLogClose();

namespace testing {
// Stands for the executable's path when the log finds its folder: null restores the real
// one, "" makes it unknown (the log then goes to the temporary folder).
void SetRunLogExecutablePath(const char* path);
// Uses name for the write lock instead of kRunLogLockName (null restores it), so that a test
// that dies holding the lock never leaves the real one taken. Kept across ResetRunLog.
void SetRunLogLockName(const char* name);
// Forgets the folder, the name and the write lock, as in a freshly loaded process.
void ResetRunLog();
}  // namespace testing

}  // namespace wz
