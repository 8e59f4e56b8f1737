// File-system locations the library derives its own paths from.
#pragma once

#include <string>

namespace wz::platform {

#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Full path of the running process's executable. False when the system cannot tell.
bool ExecutablePath(std::string& path);

// Everything of path up to and including its last separator; empty when it has none.
inline std::string FolderOf(const std::string& path) {
    const size_t last = path.rfind(kPathSeparator);
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

// Full path of the loaded file (library or executable) that contains address, as the
// loader knows it. False when address lies in no loaded file.
bool ModulePath(const void* address, std::string& path);

// Folder of that file, separator included; empty when unknown or when the loader knows the
// file by a bare name.
inline std::string ModuleFolder(const void* address) {
    std::string path;
    return ModulePath(address, path) ? FolderOf(path) : std::string();
}

// The system's folder for temporary files, separator included. Fixed by the platform, not
// taken from the environment: the library reads no environment variables.
std::string TemporaryFolder();

}  // namespace wz::platform
