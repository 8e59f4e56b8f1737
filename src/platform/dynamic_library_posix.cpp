// A dynamic library loaded at run time: dlopen and dlsym. Neither leaves an error number,
// so each failure gets the code of the step that failed (see LastErrorCode).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dynamic_library.h"

namespace wz::platform {
namespace {

// A path with a folder names one file; a bare name is searched for by the loader.
bool NamesOneFile(const char* path) {
    return std::strchr(path, '/') != nullptr;
}

// 0 when the file can be opened for reading, else the errno of trying.
int CheckReadable(const char* path) {
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return errno;
    close(descriptor);
    return 0;
}

}  // namespace

void DynamicLibrary::RecordError(int code) const {
    const char* text = dlerror();
    last_error_ = text != nullptr ? text : std::strerror(code);
    last_error_code_ = code;
}

bool DynamicLibrary::Open(const char* path) {
    Close();
    last_error_.clear();
    last_error_code_ = 0;
    if (path == nullptr) {
        last_error_ = "no path";
        last_error_code_ = EINVAL;
        return false;
    }
    if (NamesOneFile(path)) {
        if (const int unreadable = CheckReadable(path); unreadable != 0) {
            last_error_ = std::string(path) + ": " + std::strerror(unreadable);
            last_error_code_ = unreadable;
            return false;
        }
    }
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // The file was there and readable (or the search found none by that name).
        RecordError(NamesOneFile(path) ? ENOEXEC : ENOENT);
        return false;
    }
    return true;
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) return nullptr;
    dlerror();  // clears an older text
    void* address = dlsym(handle_, name);
    if (address == nullptr) RecordError(ESRCH);
    return address;
}

bool DynamicLibrary::Close() {
    if (handle_ == nullptr) return true;
    void* handle = handle_;
    handle_ = nullptr;
    if (dlclose(handle) != 0) {
        RecordError(EINVAL);
        return false;
    }
    return true;
}

}  // namespace wz::platform
