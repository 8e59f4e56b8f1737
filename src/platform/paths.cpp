// File-system locations the library derives its own paths from.
#include "platform/paths.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace wz::platform {

bool ExecutablePath(std::string& path) {
    // readlink does not say whether it truncated: grow until the result leaves room.
    for (size_t size = 256; size <= 65536; size *= 2) {
        std::vector<char> buffer(size);
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) return false;
        if (static_cast<size_t>(length) < buffer.size()) {
            path.assign(buffer.data(), static_cast<size_t>(length));
            return true;
        }
    }
    return false;
}

std::string FolderOf(const std::string& path) {
    const size_t last = path.rfind(kPathSeparator);
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

bool ModulePath(const void* address, std::string& path) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return false;
    }
    path = info.dli_fname;
    return true;
}

std::string ModuleFolder(const void* address) {
    std::string path;
    return ModulePath(address, path) ? FolderOf(path) : std::string();
}

std::string TemporaryFolder() {
    return "/tmp/";
}

}  // namespace wz::platform
