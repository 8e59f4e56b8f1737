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

bool ModulePath(const void* address, std::string& path) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return false;
    }
    path = info.dli_fname;
    return true;
}

std::string TemporaryFolder() {
    return "/tmp/";
}

}  // namespace wz::platform
