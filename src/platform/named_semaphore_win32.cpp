// A counting semaphore shared by name between processes: a Win32 named semaphore. The
// system deletes it when the last handle to it is closed, so a holder that dies never leaves
// it behind for later processes (it may leave the count taken for those running now).
#include "platform/named_semaphore.h"

#include <windows.h>

#include <cstring>

#include "platform/clock.h"

namespace wz::platform {
namespace {

// The system's bound on object names, MAX_PATH, terminator included.
constexpr size_t kMaxNameChars = MAX_PATH - 1;

// The largest count the semaphore may reach: Release never raises it above this. A run-log
// lock is taken and given back one count at a time.
constexpr LONG kMaximumCount = 1;

bool IsPlainName(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strchr(name, '\\') == nullptr &&
           std::strchr(name, '/') == nullptr && std::strlen(name) <= kMaxNameChars;
}

}  // namespace

bool NamedSemaphore::Open(const char* name, uint32_t initial_count) {
    Close();
    if (!IsPlainName(name)) return false;
    const LONG initial = initial_count > static_cast<uint32_t>(kMaximumCount)
                             ? kMaximumCount
                             : static_cast<LONG>(initial_count);
    // The default security descriptor gives access to the creating user (and the system) only;
    // opening a semaphore of the same name created by another user fails with access denied.
    HANDLE semaphore = CreateSemaphoreA(nullptr, initial, kMaximumCount, name);
    if (semaphore == nullptr) return false;
    handle_ = semaphore;
    return true;
}

bool NamedSemaphore::WaitFor(uint32_t timeout_ms) {
    if (handle_ == nullptr) return false;
    const DWORD wait = timeout_ms == kWaitForever ? INFINITE : static_cast<DWORD>(timeout_ms);
    // A semaphore is never abandoned (only mutexes are): signalled or timed out.
    return WaitForSingleObject(static_cast<HANDLE>(handle_), wait) == WAIT_OBJECT_0;
}

void NamedSemaphore::Release() {
    // Above the maximum the system refuses the release: a count given back twice is lost.
    if (handle_ != nullptr) ReleaseSemaphore(static_cast<HANDLE>(handle_), 1, nullptr);
}

void NamedSemaphore::Close() {
    if (handle_ == nullptr) return;
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

bool NamedSemaphore::Unlink(const char* name) {
    // Nothing to delete: the name goes with the last open handle.
    return IsPlainName(name);
}

}  // namespace wz::platform
