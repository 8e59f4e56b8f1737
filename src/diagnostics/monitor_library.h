// The library's binding of the outside monitor library: the entry points it looks up, the
// indices and states it reports, and the record the monitor's debug requests carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "diagnostics/monitor_state.h"
#include "dll_monitor.h"
#include "platform/dynamic_library.h"

namespace wz {

// Returned by the monitor's Init and passed back with every call; 0 means none.
using MonitorHandle = uintptr_t;

// The reported playback functions, by their monitor index.
enum MonitorFunction : uint32_t {
    kMonitorDecOpen = 0,
    kMonitorDecClose = 1,
    kMonitorDecWrite = 2,
    kMonitorDecStart = 3,
    kMonitorDecStop = 4,
    kMonitorDecReset = 5,
    kMonitorDecCtrl = 6,
};
inline constexpr uint32_t kMonitorFunctionCount = 7;
inline constexpr const char* kMonitorFunctionNames[kMonitorFunctionCount] = {
    "dec_open", "dec_close", "dec_write", "dec_start", "dec_stop", "dec_reset", "dec_ctrl"};

// A debug request as the monitor hands it to the library's debug callback. The data area
// (bytes_requested bytes) follows the header at kMonitorDebugDataOffset.
struct MonitorDebugInfo {
    uint32_t size_word;  // at least 4, else the request is ignored
    uint32_t bytes_requested;
    uint32_t bytes_returned;  // set by the callback; 0 when nothing is copied
    uint8_t unused_12[2];
    uint8_t port_index;  // 0 to 127
    uint8_t command;     // 2: copy the port's instance record
    uint8_t unused_16[1020];
};
inline constexpr size_t kMonitorDebugDataOffset = 1036;
static_assert(offsetof(MonitorDebugInfo, bytes_requested) == 4);
static_assert(offsetof(MonitorDebugInfo, bytes_returned) == 8);
static_assert(offsetof(MonitorDebugInfo, port_index) == 14);
static_assert(offsetof(MonitorDebugInfo, command) == 15);
static_assert(sizeof(MonitorDebugInfo) == kMonitorDebugDataOffset);

inline uint8_t* MonitorDebugData(MonitorDebugInfo* info) {
    return reinterpret_cast<uint8_t*>(info) + kMonitorDebugDataOffset;
}

// The callback the library registers; its argument is a MonitorDebugInfo.
using MonitorDebugCallback = DllMonitorDebugCallback;

// The fourteen entry points, in lookup order, typed as the monitor's own header declares
// them. Records are passed as untyped pointers: the debug request above, and the monitor's
// own information record for GetMonitorInfo.
struct MonitorEntryPoints {
    decltype(&dllMonitor_Init) init;
    decltype(&dllMonitor_SetFuncName) set_func_name;
    decltype(&dllMonitor_RegisterDebugCB) register_debug_cb;
    decltype(&dllMonitor_SetFuncTime) set_func_time;
    decltype(&dllMonitor_DeInit) deinit;
    decltype(&dllMonitor_SetVariaName) set_varia_name;
    decltype(&dllMonitor_SetVariaValue) set_varia_value;
    decltype(&dllMonitor_GetMonitorInfo) get_monitor_info;
    decltype(&dllMonitor_SetShowSwitch) set_show_switch;
    decltype(&dllMonitor_SetFuncShowSwitch) set_func_show_switch;
    decltype(&dllMonitor_SetMutexSwitch) set_mutex_switch;
    decltype(&dllMonitor_SetThreadSwitch) set_thread_switch;
    decltype(&dllMonitor_DebugIOCtl) debug_ioctl;
    decltype(&dllMonitor_OutputDebugString) output_debug_string;
};
static_assert(std::is_same_v<decltype(dllMonitor_Init(nullptr)), MonitorHandle>,
              "handles are the monitor's own");

inline constexpr size_t kMonitorEntryPointCount = 14;
// Looked up by their decorated names on 32-bit Windows, where they are callee-cleans
// (underscore, name, "@", bytes of arguments); elsewhere by the plain ones.
#if defined(_WIN32) && !defined(_WIN64)
inline constexpr const char* kMonitorEntryPointNames[kMonitorEntryPointCount] = {
    "_dllMonitor_Init@4",
    "_dllMonitor_SetFuncName@12",
    "_dllMonitor_RegisterDebugCB@8",
    "_dllMonitor_SetFuncTime@12",
    "_dllMonitor_DeInit@4",
    "_dllMonitor_SetVariaName@12",
    "_dllMonitor_SetVariaValue@12",
    "_dllMonitor_GetMonitorInfo@12",
    "_dllMonitor_SetShowSwitch@8",
    "_dllMonitor_SetFuncShowSwitch@12",
    "_dllMonitor_SetMutexSwitch@8",
    "_dllMonitor_SetThreadSwitch@8",
    "_dllMonitor_DebugIOCtl@8",
    "_dllMonitor_OutputDebugString@8"};
#else
inline constexpr const char* kMonitorEntryPointNames[kMonitorEntryPointCount] = {
    "dllMonitor_Init",
    "dllMonitor_SetFuncName",
    "dllMonitor_RegisterDebugCB",
    "dllMonitor_SetFuncTime",
    "dllMonitor_DeInit",
    "dllMonitor_SetVariaName",
    "dllMonitor_SetVariaValue",
    "dllMonitor_GetMonitorInfo",
    "dllMonitor_SetShowSwitch",
    "dllMonitor_SetFuncShowSwitch",
    "dllMonitor_SetMutexSwitch",
    "dllMonitor_SetThreadSwitch",
    "dllMonitor_DebugIOCtl",
    "dllMonitor_OutputDebugString"};
#endif

#if defined(_WIN32)
inline constexpr char kMonitorLibraryFileName[] = "DllMonitor.dll";
#else
inline constexpr char kMonitorLibraryFileName[] = "libDllMonitor.so";
#endif

// The loaded monitor library. Load it once at attach, read its entry points from any
// thread afterwards, release it at detach.
class MonitorLibrary {
  public:
    enum class LoadResult {
        kLoaded,
        kLibraryMissing,     // the file is not there or does not load
        kEntryPointMissing,  // the library stays loaded; see MissingEntryPoint
        kPathTooLong,        // folder + file name do not fit a 260-character path
    };

    // Loads folder + kMonitorLibraryFileName (folder ends in the separator, or is empty
    // for a bare name) and looks up all fourteen entry points in order, stopping at the
    // first missing one.
    LoadResult Load(const std::string& folder);

    bool IsLoaded() const { return library_.IsOpen(); }
    // All fourteen entry points resolved.
    bool IsComplete() const { return complete_; }
    const MonitorEntryPoints& EntryPoints() const { return entry_points_; }
    // Name of the first entry point not found by the last Load, or null.
    const char* MissingEntryPoint() const { return missing_; }
    // The loader's code of the last failure, for log lines.
    int LastErrorCode() const { return library_.LastErrorCode(); }

    // Forgets the entry points and releases the library. True when released (or none).
    bool Release();

  private:
    platform::DynamicLibrary library_;
    MonitorEntryPoints entry_points_{};
    bool complete_ = false;
    const char* missing_ = nullptr;
};

}  // namespace wz
