// The run log.
#include "diagnostics/run_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/named_semaphore.h"
#include "platform/paths.h"

namespace wz {
namespace {

using PathText = char[kRunLogPathChars];

struct RunLogState {
    // Serialises this process's entries and guards every field below; the named semaphore
    // serialises them with other processes.
    std::mutex mutex;
    PathText folder = {};  // ends in the separator; empty until found or set
    PathText base = {};    // folder + name; the files are base + "N.log"
    bool lock_created = false;
    platform::NamedSemaphore write_lock;
    bool executable_overridden = false;  // tests only
    std::string executable_override;
    std::string lock_name = kRunLogLockName;  // tests give their own
};

// Never destroyed: an entry may be written while the process's statics are torn down.
RunLogState& State() {
    static RunLogState* state = new RunLogState;
    return *state;
}

// Copies the concatenation into out when it fits, else leaves out unchanged and says no.
bool Join(PathText& out, const char* first, const char* second) {
    char joined[kRunLogPathChars];
    const int length = std::snprintf(joined, sizeof joined, "%s%s", first, second);
    if (length < 0 || static_cast<size_t>(length) >= sizeof joined) return false;
    std::memcpy(out, joined, static_cast<size_t>(length) + 1);
    return true;
}

bool GenerationPath(const PathText& base, int generation, PathText& path) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%d.log", generation);
    return Join(path, base, suffix);
}

const char* LevelText(int level) {
    switch (level) {
        case kRunLogError:
            return "ERROR";
        case kRunLogWarn:
            return " WARN";
        case kRunLogInfo:
            return " INFO";
        default:
            return "";
    }
}

// Completes folder and base at the first entry. False when they do not fit (the entry is
// dropped and the next one tries again).
bool FindFolderLocked(RunLogState& state) {
    if (state.folder[0] != '\0') return true;
    std::string executable;
    bool known;
    if (state.executable_overridden) {
        executable = state.executable_override;
        known = !executable.empty();
    } else {
        known = platform::ExecutablePath(executable) && !executable.empty();
    }
    PathText folder;
    if (known) {
        const std::string log_folder =
            platform::FolderOf(executable) + "Log" + platform::kPathSeparator;
        if (!Join(folder, log_folder.c_str(), "")) return false;
    } else if (!Join(folder, platform::TemporaryFolder().c_str(), "")) {
        return false;
    }
    PathText base;
    if (!Join(base, folder, state.base[0] == '\0' ? "RunLog" : state.base)) return false;
    std::memcpy(state.folder, folder, sizeof folder);
    std::memcpy(state.base, base, sizeof base);
    return true;
}

void RotateLocked(const PathText& base) {
    PathText older;
    PathText newer;
    if (!GenerationPath(base, kRunLogGenerations - 1, older)) return;
    platform::RemoveFile(older);
    for (int generation = kRunLogGenerations - 2; generation >= 0; --generation) {
        if (!GenerationPath(base, generation, newer)) return;
        platform::RenameFile(newer, older);  // fails harmlessly when newer does not exist
        std::memcpy(older, newer, sizeof newer);
    }
}

}  // namespace

void RunLogInit(const char* name, const char* folder) {
    RunLogState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (folder != nullptr && folder[0] != '\0') {
        PathText new_folder;
        PathText new_base;
        if (!Join(new_folder, folder, "") ||
            !Join(new_base, folder, name != nullptr ? name : "RunLog"))
            return;
        std::memcpy(state.folder, new_folder, sizeof new_folder);
        std::memcpy(state.base, new_base, sizeof new_base);
    } else if (name != nullptr) {
        Join(state.base, name, "");
    } else {
        PathText appended;
        if (Join(appended, state.base, "RunLog"))
            std::memcpy(state.base, appended, sizeof appended);
    }
}

void RunLogWrite(const char* file, const char* function, uint32_t line, int level,
                 const char* format, ...) {
    if (file == nullptr || function == nullptr) return;
    RunLogState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (!FindFolderLocked(state)) return;
    PathText current;
    if (!GenerationPath(state.base, 0, current)) return;

    char message[kRunLogMessageBytes];
    message[0] = '\0';
    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(message, sizeof message, format, arguments);  // cuts at 1023
        va_end(arguments);
    }

    const platform::CivilTime now = platform::LocalNow();
    char text_line[kRunLogLineBytes];
    const int length = std::snprintf(
        text_line, sizeof text_line, "[%04d-%02d-%02d %02d:%02d:%02d][%s-%lu][%s][%s]--->%s \r\n",
        now.year, now.month, now.day, now.hour, now.minute, now.second, file,
        static_cast<unsigned long>(line), function, LevelText(level), message);
    if (length < 0 || static_cast<size_t>(length) >= sizeof text_line) return;  // would be cut

    if (platform::FileSize(current) > kRunLogRotateBytes) RotateLocked(state.base);
    if (!platform::DirectoryExists(state.folder)) platform::CreateDirectoryOneLevel(state.folder);
    if (!state.lock_created) {
        state.lock_created = true;
        state.write_lock.Open(state.folder, state.lock_name.c_str());
    }
    // A writer that timed out gives back nothing: the count it did not take is another's.
    const bool locked = state.write_lock.WaitFor(kRunLogLockWaitMs);
    platform::AppendToFile(current, text_line, static_cast<size_t>(length));
    if (locked) state.write_lock.Release();
}

void RunLogClose() {
    RunLogState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.write_lock.Close();
    state.lock_created = false;
}

namespace testing {

void SetRunLogExecutablePath(const char* path) {
    RunLogState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.executable_overridden = path != nullptr;
    state.executable_override = path != nullptr ? path : "";
}

void SetRunLogLockName(const char* name) {
    RunLogState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.lock_name = name != nullptr ? name : kRunLogLockName;
    state.write_lock.Close();
    state.lock_created = false;
}

void ResetRunLog() {
    RunLogState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.folder[0] = '\0';
    state.base[0] = '\0';
    state.write_lock.Close();
    state.lock_created = false;
}

}  // namespace testing
}  // namespace wz
