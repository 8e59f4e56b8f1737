// The monitor library: per host, the names of its functions and atomic counts of their
// progress reports.
#include "dll_monitor.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Keeps a fixed table of host slots, and a handle is simply a slot's index plus one.
// dllMonitor_Init claims a free slot under g_registration and publishes it through in_use; the
// other entry points find the slot again through Host and fail when it is not in use. Names,
// switches and the choice of callback change under the mutex, while reports, variable values and
// debug requests touch only atomics and so never wait for it. dllMonitor_GetMonitorInfo takes the
// mutex and copies a slot into the caller's record. A slot given back by dllMonitor_DeInit keeps
// its contents until the next dllMonitor_Init resets it.
struct FunctionSlot {
    std::atomic<uint32_t> state_counts[DLLMONITOR_STATES];
    std::atomic<uint32_t> other_state_count;
    char name[DLLMONITOR_NAME_CHARS];  // guarded by g_registration
    uint32_t show;                     // guarded by g_registration
};

// The value is atomic because dllMonitor_SetVariaValue stores it without the mutex, while the name
// is a plain array and needs it.
struct VariableSlot {
    char name[DLLMONITOR_NAME_CHARS];  // guarded by g_registration
    std::atomic<uint32_t> value;
};

// in_use decides whether the rest of the slot counts: it is stored last when a slot is claimed,
// and a reader loads it before touching anything else.
struct HostSlot {
    std::atomic<bool> in_use;
    std::atomic<uint32_t> rejected_reports;
    std::atomic<uint32_t> debug_requests;
    std::atomic<uint32_t> debug_strings;
    std::atomic<DllMonitorDebugCallback> debug_callback;
    FunctionSlot functions[DLLMONITOR_MAX_FUNCTIONS];
    VariableSlot variables[DLLMONITOR_MAX_VARIABLES];
    // Guarded by g_registration.
    char module_name[DLLMONITOR_MODULE_CHARS];
    uint32_t show_switch;
    uint32_t mutex_switch;
    uint32_t thread_switch;
};

// Serialises registration (init, names, switches, de-init) and information requests;
// reports and debug requests do not take it.
std::mutex g_registration;
// Static storage starts zeroed, so each slot has in_use false before the first dllMonitor_Init.
HostSlot g_hosts[DLLMONITOR_MAX_HANDLES];

// The slot of a registered handle, or null. Slots are never freed, so a stale handle at
// worst counts into a slot that a later Init has reset.
HostSlot* Host(uintptr_t handle) {
    // Handle 1 is slot 0 and handle 16 is slot 15; 0 and 17 are refused before the subtraction can
    // index outside the table.
    if (handle == 0 || handle > DLLMONITOR_MAX_HANDLES) return nullptr;
    HostSlot* host = &g_hosts[handle - 1];
    // The acquire load pairs with the release store in dllMonitor_Init, so a thread that sees
    // in_use true also sees the reset counts.
    return host->in_use.load(std::memory_order_acquire) ? host : nullptr;
}

// Cuts the name to capacity - 1 characters and terminates it, so a 40-character name keeps 31 in a
// 32-byte field. A null name is stored as an empty one.
void CopyName(char* target, size_t capacity, const char* name) {
    std::snprintf(target, capacity, "%s", name != nullptr ? name : "");
}

// The caller holds g_registration and in_use is still false. Relaxed stores are enough, because
// the release store of in_use that follows publishes them together.
void ResetLocked(HostSlot& host) {
    host.rejected_reports.store(0, std::memory_order_relaxed);
    host.debug_requests.store(0, std::memory_order_relaxed);
    host.debug_strings.store(0, std::memory_order_relaxed);
    host.debug_callback.store(nullptr, std::memory_order_relaxed);
    for (FunctionSlot& function : host.functions) {
        for (auto& count : function.state_counts) count.store(0, std::memory_order_relaxed);
        function.other_state_count.store(0, std::memory_order_relaxed);
        // Clearing the first character empties the name; the bytes after it stay, so readers must
        // stop at the terminator.
        function.name[0] = '\0';
        function.show = 0;
    }
    for (VariableSlot& variable : host.variables) {
        variable.name[0] = '\0';
        variable.value.store(0, std::memory_order_relaxed);
    }
    host.module_name[0] = '\0';
    host.show_switch = host.mutex_switch = host.thread_switch = 0;
}

constexpr uint32_t kOk = 0;

}  // namespace

extern "C" {

DLLMONITOR_API uintptr_t DLLMONITOR_CALL dllMonitor_Init(const char* module_name) {
    std::lock_guard<std::mutex> guard(g_registration);
    for (uintptr_t i = 0; i < DLLMONITOR_MAX_HANDLES; ++i) {
        HostSlot& host = g_hosts[i];
        // Relaxed is enough here, since in_use changes only under the mutex held by this call.
        if (host.in_use.load(std::memory_order_relaxed)) continue;
        ResetLocked(host);
        CopyName(host.module_name, sizeof host.module_name, module_name);
        // Must stay the last store: once in_use is true, reports from other threads may count into
        // the slot without the mutex.
        host.in_use.store(true, std::memory_order_release);
        return i + 1;
    }
    return 0;
}

DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetFuncName(uintptr_t handle, uint32_t index,
                                                               const char* name) {
    std::lock_guard<std::mutex> guard(g_registration);
    // The lookup comes after the lock, so dllMonitor_DeInit cannot release the slot between the
    // check and the write.
    HostSlot* host = Host(handle);
    if (host == nullptr || index >= DLLMONITOR_MAX_FUNCTIONS) return DLLMONITOR_FAILED;
    CopyName(host->functions[index].name, DLLMONITOR_NAME_CHARS, name);
    return kOk;
}

DLLMONITOR_API uint32_t DLLMONITOR_CALL
dllMonitor_RegisterDebugCB(uintptr_t handle, DllMonitorDebugCallback callback) {
    std::lock_guard<std::mutex> guard(g_registration);
    HostSlot* host = Host(handle);
    if (host == nullptr) return DLLMONITOR_FAILED;
    // A later call replaces the callback, and null removes it, after which dllMonitor_DebugIOCtl
    // fails.
    host->debug_callback.store(callback, std::memory_order_release);
    return kOk;
}

DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetFuncTime(uintptr_t handle, uint32_t index,
                                                               uint32_t state) {
    HostSlot* host = Host(handle);
    if (host == nullptr) return DLLMONITOR_FAILED;
    if (index >= DLLMONITOR_MAX_FUNCTIONS) {
        // An index of 32 or more has no function to count for, so it is tallied per host. A report
        // with a bad handle leaves no trace, having no host either.
        host->rejected_reports.fetch_add(1, std::memory_order_relaxed);
        return DLLMONITOR_FAILED;
    }
    FunctionSlot& function = host->functions[index];
    if (state < DLLMONITOR_STATES) {
        function.state_counts[state].fetch_add(1, std::memory_order_relaxed);
    } else {
        // An unknown state is still a successful report: state 3 goes to state_counts[3], state 4
        // or 7 to this shared count.
        function.other_state_count.fetch_add(1, std::memory_order_relaxed);
    }
    return kOk;
}

// Only takes the slot out of use; a second call with the same handle fails until dllMonitor_Init
// hands the slot out again.
DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_DeInit(uintptr_t handle) {
    std::lock_guard<std::mutex> guard(g_registration);
    HostSlot* host = Host(handle);
    if (host == nullptr) return DLLMONITOR_FAILED;
    host->debug_callback.store(nullptr, std::memory_order_release);
    host->in_use.store(false, std::memory_order_release);
    return kOk;
}

DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetVariaName(uintptr_t handle, uint32_t index,
                                                                const char* name) {
    std::lock_guard<std::mutex> guard(g_registration);
    HostSlot* host = Host(handle);
    if (host == nullptr || index >= DLLMONITOR_MAX_VARIABLES) return DLLMONITOR_FAILED;
    CopyName(host->variables[index].name, DLLMONITOR_NAME_CHARS, name);
    return kOk;
}

DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetVariaValue(uintptr_t handle, uint32_t index,
                                                                 uint32_t value) {
    HostSlot* host = Host(handle);
    if (host == nullptr || index >= DLLMONITOR_MAX_VARIABLES) return DLLMONITOR_FAILED;
    // Overwrites the former value, so only the latest one can be read back. Unlike a function
    // report, a bad index here is not added to rejected_reports.
    host->variables[index].value.store(value, std::memory_order_relaxed);
    return kOk;
}

DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_GetMonitorInfo(uintptr_t handle, void* info,
                                                                  uint32_t info_bytes) {
    // A larger buffer is accepted, but only sizeof(DllMonitorInfo) bytes of it are written.
    if (info == nullptr || info_bytes < sizeof(DllMonitorInfo)) return DLLMONITOR_FAILED;
    std::lock_guard<std::mutex> guard(g_registration);
    const HostSlot* host = Host(handle);
    if (host == nullptr) return DLLMONITOR_FAILED;
    DllMonitorInfo out;
    // Zeroes padding too, since the whole record is copied out byte by byte.
    std::memset(&out, 0, sizeof out);
    out.record_bytes = sizeof out;
    // Copies whole arrays, which works because the slot and the record size their names with the
    // same constants; change both together.
    std::memcpy(out.module_name, host->module_name, sizeof out.module_name);
    for (int i = 0; i < DLLMONITOR_MAX_FUNCTIONS; ++i) {
        const FunctionSlot& function = host->functions[i];
        DllMonitorFunctionInfo& target = out.functions[i];
        std::memcpy(target.name, function.name, sizeof target.name);
        for (int s = 0; s < DLLMONITOR_STATES; ++s) {
            // Reports go on during this loop, so counts of different states may stem from slightly
            // different moments.
            target.state_counts[s] = function.state_counts[s].load(std::memory_order_relaxed);
        }
        target.other_state_count = function.other_state_count.load(std::memory_order_relaxed);
        target.show = function.show;
    }
    for (int i = 0; i < DLLMONITOR_MAX_VARIABLES; ++i) {
        std::memcpy(out.variables[i].name, host->variables[i].name, sizeof out.variables[i].name);
        out.variables[i].value = host->variables[i].value.load(std::memory_order_relaxed);
    }
    out.rejected_reports = host->rejected_reports.load(std::memory_order_relaxed);
    out.show_switch = host->show_switch;
    out.mutex_switch = host->mutex_switch;
    out.thread_switch = host->thread_switch;
    out.debug_callback_registered = host->debug_callback.load(std::memory_order_relaxed) != nullptr;
    out.debug_requests = host->debug_requests.load(std::memory_order_relaxed);
    out.debug_strings = host->debug_strings.load(std::memory_order_relaxed);
    // The record is built locally and copied in one go, so a failing call leaves the caller's
    // buffer untouched and info needs no particular alignment.
    std::memcpy(info, &out, sizeof out);
    return kOk;
}

DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetShowSwitch(uintptr_t handle, uint32_t on) {
    std::lock_guard<std::mutex> guard(g_registration);
    HostSlot* host = Host(handle);
    if (host == nullptr) return DLLMONITOR_FAILED;
    // Stored as given, not reduced to 0 or 1. This library only reports the switch back; none of
    // its own code branches on it, nor on the other switches.
    host->show_switch = on;
    return kOk;
}

DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetFuncShowSwitch(uintptr_t handle,
                                                                     uint32_t index, uint32_t on) {
    std::lock_guard<std::mutex> guard(g_registration);
    HostSlot* host = Host(handle);
    if (host == nullptr || index >= DLLMONITOR_MAX_FUNCTIONS) return DLLMONITOR_FAILED;
    host->functions[index].show = on;
    return kOk;
}

DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetMutexSwitch(uintptr_t handle, uint32_t on) {
    std::lock_guard<std::mutex> guard(g_registration);
    HostSlot* host = Host(handle);
    if (host == nullptr) return DLLMONITOR_FAILED;
    host->mutex_switch = on;
    return kOk;
}

DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetThreadSwitch(uintptr_t handle, uint32_t on) {
    std::lock_guard<std::mutex> guard(g_registration);
    HostSlot* host = Host(handle);
    if (host == nullptr) return DLLMONITOR_FAILED;
    host->thread_switch = on;
    return kOk;
}

DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_DebugIOCtl(uintptr_t handle, void* debug_info) {
    HostSlot* host = Host(handle);
    if (host == nullptr || debug_info == nullptr) return DLLMONITOR_FAILED;
    // Loaded once into a local, so that a callback removed by another thread after the null check
    // does not turn the call into one through null.
    const DllMonitorDebugCallback callback = host->debug_callback.load(std::memory_order_acquire);
    if (callback == nullptr) return DLLMONITOR_FAILED;
    // Counted before the call, so a callback that asks for the monitor info finds its own request
    // included.
    host->debug_requests.fetch_add(1, std::memory_order_relaxed);
    // Runs without g_registration held, so the callback may itself call functions that lock it;
    // the mutex is not recursive.
    callback(debug_info);
    return kOk;
}

DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_OutputDebugString(uintptr_t handle,
                                                                     const char* text) {
    HostSlot* host = Host(handle);
    // Only the pointer is tested and the characters are never read, so an empty string counts as
    // well.
    if (host == nullptr || text == nullptr) return DLLMONITOR_FAILED;
    host->debug_strings.fetch_add(1, std::memory_order_relaxed);
    return kOk;
}

}  // extern "C"
