// The monitor library that the loaded libwzdecode registered with: the same loaded file,
// found among the process's modules without loading it again.
#pragma once

#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "dll_monitor.h"

namespace wz::api_test {

struct LoadedMonitor {
    decltype(&dllMonitor_GetMonitorInfo) get_info = nullptr;
    decltype(&dllMonitor_DebugIOCtl) debug_ioctl = nullptr;
};

// The two entry points the tests read the monitor through, or nulls when the monitor at path
// is not loaded. On Windows they are looked up by their decorated names, as the library does.
inline LoadedMonitor FindLoadedMonitor(const char* path) {
    LoadedMonitor monitor;
    void* get_info = nullptr;
    void* debug_ioctl = nullptr;
#if defined(_WIN32)
    // A module is known by its file name; the loader keeps one DllMonitor.dll per process.
    const std::string file = std::string(path).substr(std::string(path).find_last_of("/\\") + 1);
    HMODULE module = GetModuleHandleA(file.c_str());
    if (module == nullptr) return monitor;
    FARPROC found_info = GetProcAddress(module, "_dllMonitor_GetMonitorInfo@12");
    FARPROC found_ioctl = GetProcAddress(module, "_dllMonitor_DebugIOCtl@8");
    std::memcpy(&get_info, &found_info, sizeof get_info);
    std::memcpy(&debug_ioctl, &found_ioctl, sizeof debug_ioctl);
#else
    void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return monitor;
    get_info = dlsym(library, "dllMonitor_GetMonitorInfo");
    debug_ioctl = dlsym(library, "dllMonitor_DebugIOCtl");
#endif
    std::memcpy(&monitor.get_info, &get_info, sizeof get_info);
    std::memcpy(&monitor.debug_ioctl, &debug_ioctl, sizeof debug_ioctl);
    return monitor;
}

}  // namespace wz::api_test
