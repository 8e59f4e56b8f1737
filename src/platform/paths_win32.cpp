// File-system locations the library derives its own paths from: the loader's module paths.
#include "platform/paths.h"

#include <windows.h>

#include <vector>

namespace wz::platform {
namespace {

// GetModuleFileName truncates silently except for its result: grow the buffer until the
// path leaves room for the terminator.
bool ModuleFileName(HMODULE module, std::string& path) {
    for (DWORD size = MAX_PATH; size <= 65536; size *= 2) {
        std::vector<char> buffer(size);
        const DWORD length = GetModuleFileNameA(module, buffer.data(), size);
        if (length == 0) return false;
        if (length < size) {
            path.assign(buffer.data(), length);
            return true;
        }
    }
    return false;
}

}  // namespace

bool ExecutablePath(std::string& path) {
    return ModuleFileName(nullptr, path);
}

bool ModulePath(const void* address, std::string& path) {
    if (address == nullptr) return false;  // the loader would name the executable
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module)) {
        return false;
    }
    return ModuleFileName(module, path) && !path.empty();
}

std::string TemporaryFolder() {
    // The Windows folder's Temp, not GetTempPath: that one follows the TMP and TEMP
    // variables, and the library reads no environment variables.
    char windows[MAX_PATH];
    const UINT length = GetSystemWindowsDirectoryA(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return "C:\\";
    std::string folder(windows, length);
    if (folder.back() != kPathSeparator) folder += kPathSeparator;
    return folder + "Temp\\";
}

}  // namespace wz::platform
