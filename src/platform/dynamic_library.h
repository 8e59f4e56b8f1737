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

    // Address of the named entry point, or null when missing (or nothing is loaded).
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

    // The loader's text for the last failure of this object, and a numeric code for log
    // lines (the system error number when the loader left one, else 1); 0 when none.
    const std::string& LastError() const { return last_error_; }
    int LastErrorCode() const { return last_error_code_; }

  private:
    void RecordError(int error_number);

    void* handle_ = nullptr;
    std::string last_error_;
    int last_error_code_ = 0;
};

}  // namespace wz::platform
