// The library's binding of the outside monitor library: the entry points it looks up, the
// indices and states it reports, and the record the monitor's debug requests carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dynamic_library.h"

#include "diagnostics/monitor_state.h"

#if defined(_WIN32) && !defined(_WIN64)
#define WZ_MONITOR_CALL __stdcall
#else
#define WZ_MONITOR_CALL
#endif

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
using MonitorDebugCallback = void(WZ_MONITOR_CALL*)(void* debug_info);

// The fourteen entry points, in lookup order. Records are passed as untyped pointers: the
// debug request above, and the monitor's own information record for GetMonitorInfo.
struct MonitorEntryPoints {
    MonitorHandle(WZ_MONITOR_CALL* init)(const char* module_name);
    uint32_t(WZ_MONITOR_CALL* set_func_name)(MonitorHandle, uint32_t index, const char* name);
    uint32_t(WZ_MONITOR_CALL* register_debug_cb)(MonitorHandle, MonitorDebugCallback);
    uint32_t(WZ_MONITOR_CALL* set_func_time)(MonitorHandle, uint32_t index, uint32_t state);
    uint32_t(WZ_MONITOR_CALL* deinit)(MonitorHandle);
    uint32_t(WZ_MONITOR_CALL* set_varia_name)(MonitorHandle, uint32_t index, const char* name);
    uint32_t(WZ_MONITOR_CALL* set_varia_value)(MonitorHandle, uint32_t index, uint32_t value);
    uint32_t(WZ_MONITOR_CALL* get_monitor_info)(MonitorHandle, void* info, uint32_t info_bytes);
    uint32_t(WZ_MONITOR_CALL* set_show_switch)(MonitorHandle, uint32_t on);
    uint32_t(WZ_MONITOR_CALL* set_func_show_switch)(MonitorHandle, uint32_t index, uint32_t on);
    uint32_t(WZ_MONITOR_CALL* set_mutex_switch)(MonitorHandle, uint32_t on);
    uint32_t(WZ_MONITOR_CALL* set_thread_switch)(MonitorHandle, uint32_t on);
    uint32_t(WZ_MONITOR_CALL* debug_ioctl)(MonitorHandle, void* debug_info);
    uint32_t(WZ_MONITOR_CALL* output_debug_string)(MonitorHandle, const char* text);
};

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
