// A dynamic library loaded at run time: dlopen and dlsym.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <cerrno>

namespace wz::platform {

// Keeps at most one dlopen handle: opening first closes the previous library, lookups use the
// current handle, and a failed open or close leaves a text and a nonzero code.
void DynamicLibrary::RecordError(int error_number) {
    const char* text = dlerror();
    last_error_ = text != nullptr ? text : "unknown loader error";
    last_error_code_ = error_number != 0 ? error_number : 1;
}

bool DynamicLibrary::Open(const char* path) {
    Close();
    // Cleared after Close, which may record an error of its own; a failed close does not stop the
    // open.
    last_error_.clear();
    last_error_code_ = 0;
    if (path == nullptr) {
        last_error_ = "no path";
        last_error_code_ = EINVAL;
        return false;
    }
    // A failure that leaves errno at 0 is recorded as code 1, not as a stale value.
    errno = 0;
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        RecordError(errno);
        return false;
    }
    return true;
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) return nullptr;
    return dlsym(handle_, name);
}

bool DynamicLibrary::Close() {
    if (handle_ == nullptr) return true;
    void* handle = handle_;
    // Dropped before dlclose, so even after a failure the handle is not closed twice.
    handle_ = nullptr;
    errno = 0;
    if (dlclose(handle) != 0) {
        RecordError(errno);
        return false;
    }
    return true;
}

}  // namespace wz::platform
