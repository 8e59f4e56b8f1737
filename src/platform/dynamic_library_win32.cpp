// A dynamic library loaded at run time: LoadLibrary and GetProcAddress.
#include "platform/dynamic_library.h"

#include <windows.h>

namespace wz::platform {

void DynamicLibrary::RecordError(int error_number) const {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error_number), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    last_error_ = length != 0 && text != nullptr ? std::string(text, length)
                                                 : "system error " + std::to_string(error_number);
    if (text != nullptr) LocalFree(text);
    while (!last_error_.empty() && (last_error_.back() == '\n' || last_error_.back() == '\r'))
        last_error_.pop_back();
    // GetLastError's code goes into the log lines as it is; 1 only when the system left none.
    last_error_code_ = error_number != 0 ? error_number : 1;
}

bool DynamicLibrary::Open(const char* path) {
    Close();
    last_error_.clear();
    last_error_code_ = 0;
    if (path == nullptr) {
        RecordError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // No "cannot find a DLL" message box from the loader: a host may have no display, and a
    // failed load is reported through the result.
    const UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SetLastError(0);
    HMODULE module = LoadLibraryA(path);
    const DWORD error = GetLastError();
    SetErrorMode(previous_mode);
    if (module == nullptr) {
        RecordError(static_cast<int>(error));
        last_error_ = std::string(path) + ": " + last_error_;
        return false;
    }
    handle_ = module;
    return true;
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) return nullptr;
    FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
    if (address == nullptr) {
        RecordError(static_cast<int>(GetLastError()));
        last_error_ = std::string(name) + ": " + last_error_;  // the system's text names nothing
    }
    void* result = nullptr;
    static_assert(sizeof result == sizeof address);
    std::memcpy(&result, &address, sizeof result);
    return result;
}

bool DynamicLibrary::Close() {
    if (handle_ == nullptr) return true;
    HMODULE module = static_cast<HMODULE>(handle_);
    handle_ = nullptr;
    if (!FreeLibrary(module)) {
        RecordError(static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

}  // namespace wz::platform
