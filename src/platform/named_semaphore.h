// A lock shared by name between the processes of one user: a semaphore of one count.
#pragma once

#include <cstdint>

namespace wz::platform {

// At most one holder at a time, whichever process or object it is in; two objects of one
// process opened on the same name exclude each other like two processes.
//
// Windows: the kernel semaphore called name (initial and maximum count 1); folder is not
// used. POSIX: a record lock (an fcntl lock of the open file, not of the process) on the
// file folder + name + ".lock", created readable and writable by its owner only. The
// kernel drops such a lock when its holder ends, however it ends, so a crashed holder
// never leaves the name taken; and the lock has no layout in memory, so 32- and 64-bit
// processes share it.
class NamedSemaphore {
  public:
    NamedSemaphore() = default;
    ~NamedSemaphore() { Close(); }
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    // Opens the lock called name, creating it when no process has it yet. name is a plain
    // word without path separators; folder ends in the path separator (or is empty for the
    // working folder) and must exist. False when it cannot be opened (also when another
    // user created it); the object then stays closed.
    bool Open(const char* folder, const char* name);
    bool IsOpen() const;

    // Takes the lock, waiting up to timeout_ms. False on time-out, when not open, and at once
    // when this object holds it already (its one count is taken, and only a Release gives it
    // back). One thread at a time per object.
    bool WaitFor(uint32_t timeout_ms);

    // Gives back what WaitFor took; nothing when this object holds nothing.
    void Release();

    // Releases what this object holds and closes it; the lock lives on for the others.
    void Close();

  private:
#if defined(_WIN32)
    void* handle_ = nullptr;  // the semaphore's HANDLE
    bool held_ = false;
#else
    int descriptor_ = -1;  // the lock file, open for reading and writing
    bool held_ = false;
#endif
};

}  // namespace wz::platform
