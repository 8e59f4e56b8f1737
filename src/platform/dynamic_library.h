// A dynamic library loaded at run time and the lookup of its entry points by name.
#pragma once

#include <cstring>
#include <string>

namespace wz::platform {

class DynamicLibrary {
  public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { Close(); }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the library at path (a bare name is searched the system's way), resolving all
    // its symbols now and keeping them out of the global namespace. Closes a library held
    // before. False when it cannot be loaded; LastError then says why.
    bool Open(const char* path);
    bool IsOpen() const { return handle_ != nullptr; }

    // Address of the named entry point, or null when missing (or nothing is loaded); a
    // miss is recorded as LastError.
    void* Symbol(const char* name) const;

    // The entry point as a function pointer of type Fn, or null.
    template <class Fn>
    Fn Function(const char* name) const {
        void* address = Symbol(name);
        Fn function = nullptr;
        static_assert(sizeof function == sizeof address);
        std::memcpy(&function, &address, sizeof function);
        return function;
    }

    // Releases the library. True when released or when nothing was loaded; on failure the
    // handle is forgotten all the same (it cannot be used safely any more).
    bool Close();

    // The loader's text for the last failure of this object, and the system's code of the
    // step that failed, for log lines; 0 when none. Windows: GetLastError() of that step.
    // POSIX, where the loader leaves no code of its own: the errno of opening the file when
    // it is missing or unreadable (ENOENT, EACCES, ...); ENOEXEC for a file that is there
    // but not a library this process can load (another architecture, not a library, a
    // dependency missing); ENOENT for a bare name not found on the search path; ESRCH for
    // an entry point that is not there; EINVAL for a release that failed.
    const std::string& LastError() const { return last_error_; }
    int LastErrorCode() const { return last_error_code_; }

  private:
    void RecordError(int code) const;

    void* handle_ = nullptr;
    // Failures of the const lookup are recorded too.
    mutable std::string last_error_;
    mutable int last_error_code_ = 0;
};

}  // namespace wz::platform
