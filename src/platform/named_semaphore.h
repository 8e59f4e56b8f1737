// A counting semaphore shared by name between processes.
#pragma once

#include <cstdint>

namespace wz::platform {

class NamedSemaphore {
  public:
    NamedSemaphore() = default;
    ~NamedSemaphore() { Close(); }
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    // Opens the semaphore called name, creating it with initial_count when no process has
    // it yet. A new semaphore is readable and writable by its owner only, so processes of
    // other users cannot take or flood it (opening one they created fails). name is a plain
    // word without path separators. False when it cannot be opened; the object then stays
    // closed.
    bool Open(const char* name, uint32_t initial_count);
    bool IsOpen() const { return handle_ != nullptr; }

    // Takes one count, waiting up to timeout_ms. False on time-out or when not open.
    bool WaitFor(uint32_t timeout_ms);

    // Gives one count back. There is no maximum count: give back only what was taken.
    void Release();

    // Closes this process's handle; the semaphore itself lives on for the other processes.
    void Close();

    // Deletes the name, so that the next Open creates a new semaphore (tests only).
    static bool Unlink(const char* name);

  private:
    void* handle_ = nullptr;  // sem_t*
};

}  // namespace wz::platform
