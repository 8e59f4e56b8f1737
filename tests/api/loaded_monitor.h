// The monitor library that the loaded libwzdecode registered with: the same loaded file,
// found among the process's modules without loading it again.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// The loaded libwzdecode as the monitor knows it: its module handle, and the debug request
// that copies a port's instance.
struct WzdecodeMonitor {
    decltype(&dllMonitor_DebugIOCtl) debug_ioctl = nullptr;
    uintptr_t handle = 0;

    // False when the monitor at path is not loaded or knows no module named wzdecode.
    bool Find(const char* path) {
        const LoadedMonitor monitor = FindLoadedMonitor(path);
        if (monitor.get_info == nullptr || monitor.debug_ioctl == nullptr) return false;
        debug_ioctl = monitor.debug_ioctl;
        static DllMonitorInfo info;
        for (uintptr_t h = 1; h <= DLLMONITOR_MAX_HANDLES; ++h) {
            if (monitor.get_info(h, &info, sizeof info) == 0 && std::strcmp(info.module_name, "wzdecode") == 0) {
                handle = h;
                return true;
            }
        }
        return false;
    }

    // The request that copies up to `requested` bytes of port's instance into request (its
    // header, then the data area): the bytes copied, 0 when the port holds no instance.
    uint32_t CopyPort(uint8_t port, uint32_t requested, std::vector<uint8_t>& request) const {
        constexpr size_t kHeaderBytes = 1036;
        constexpr size_t kPortAt = 14, kKindAt = 15, kReturnedAt = 8;
        constexpr uint8_t kCopyInstance = 2;
        const uint32_t size_word = 4;
        request.assign(kHeaderBytes + requested, 0);
        std::memcpy(&request[0], &size_word, 4);
        std::memcpy(&request[4], &requested, 4);
        request[kPortAt] = port;
        request[kKindAt] = kCopyInstance;
        debug_ioctl(handle, request.data());
        uint32_t returned;
        std::memcpy(&returned, &request[kReturnedAt], 4);
        return returned;
    }
};

}  // namespace wz::api_test
