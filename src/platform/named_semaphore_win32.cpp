// The run-log lock on Windows: a kernel semaphore of one count, shared by name. The system
// deletes it with the last handle to it, so a holder that dies never leaves the name behind
// for the processes that start later.
#include "platform/named_semaphore.h"

#include <windows.h>

#include <cstring>

#include "platform/clock.h"

namespace wz::platform {
namespace {

// Object names are bounded by MAX_PATH, terminator included.
constexpr size_t kMaxNameChars = MAX_PATH - 1;
// One holder at a time: initial and maximum count 1.
constexpr LONG kCount = 1;

bool IsPlainName(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strchr(name, '\\') == nullptr &&
           std::strchr(name, '/') == nullptr && std::strlen(name) <= kMaxNameChars;
}

HANDLE AsHandle(void* handle) {
    return static_cast<HANDLE>(handle);
}

}  // namespace

bool NamedSemaphore::Open(const char* folder, const char* name) {
    Close();
    // The folder names no file here; it is still required, as everywhere.
    if (folder == nullptr || !IsPlainName(name)) return false;
    // The default security descriptor gives access to the creating user (and the system)
    // only: opening the name of another user's semaphore fails with access denied.
    HANDLE semaphore = CreateSemaphoreA(nullptr, kCount, kCount, name);
    if (semaphore == nullptr) return false;
    handle_ = semaphore;
    return true;
}

bool NamedSemaphore::IsOpen() const {
    return handle_ != nullptr;
}

bool NamedSemaphore::WaitFor(uint32_t timeout_ms) {
    if (handle_ == nullptr || held_) return false;
    const DWORD wait = timeout_ms == kWaitForever ? INFINITE : static_cast<DWORD>(timeout_ms);
    // A semaphore is never abandoned (only mutexes are): signalled or timed out.
    held_ = WaitForSingleObject(AsHandle(handle_), wait) == WAIT_OBJECT_0;
    return held_;
}

void NamedSemaphore::Release() {
    if (handle_ == nullptr || !held_) return;
    ReleaseSemaphore(AsHandle(handle_), 1, nullptr);
    held_ = false;
}

void NamedSemaphore::Close() {
    if (handle_ == nullptr) return;
    Release();
    CloseHandle(AsHandle(handle_));
    handle_ = nullptr;
}

}  // namespace wz::platform
