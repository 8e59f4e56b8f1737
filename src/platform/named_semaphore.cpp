// A counting semaphore shared by name between processes: a POSIX named semaphore.
#include "platform/named_semaphore.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace wz::platform {
namespace {

// POSIX names are "/word"; NAME_MAX minus the "sem." prefix bounds the word.
constexpr size_t kMaxNameChars = 250;

bool MakePosixName(const char* name, char (&out)[kMaxNameChars + 2]) {
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr) return false;
    if (std::strlen(name) > kMaxNameChars) return false;
    // The two extra characters of out are the slash and the terminator: a name of 250 fills all
    // 252 bytes, uncut.
    std::snprintf(out, sizeof out, "/%s", name);
    return true;
}

sem_t* AsSemaphore(void* handle) {
    return static_cast<sem_t*>(handle);
}

}  // namespace

bool NamedSemaphore::Open(const char* name, uint32_t initial_count) {
    Close();
    char posix_name[kMaxNameChars + 2];
    if (!MakePosixName(name, posix_name)) return false;
    // initial_count applies only when this call creates the semaphore; an existing one keeps its
    // current count.
    sem_t* semaphore = sem_open(posix_name, O_CREAT, S_IRUSR | S_IWUSR, initial_count);
    if (semaphore == SEM_FAILED) return false;
    handle_ = semaphore;
    return true;
}

bool NamedSemaphore::WaitFor(uint32_t timeout_ms) {
    if (handle_ == nullptr) return false;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeout_ms / 1000);
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    // The nanoseconds must stay below one second or the wait fails with EINVAL. At 10.7 s, a
    // timeout of 1500 ms gives 11 s and 1200000000 ns, carried to 12 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so a retry after a signal does not lengthen the wait.
    for (;;) {
        if (sem_clockwait(AsSemaphore(handle_), CLOCK_MONOTONIC, &deadline) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void NamedSemaphore::Release() {
    if (handle_ != nullptr) sem_post(AsSemaphore(handle_));
}

void NamedSemaphore::Close() {
    if (handle_ == nullptr) return;
    // The name and its count outlive this call, until Unlink removes the name.
    sem_close(AsSemaphore(handle_));
    handle_ = nullptr;
}

bool NamedSemaphore::Unlink(const char* name) {
    char posix_name[kMaxNameChars + 2];
    if (!MakePosixName(name, posix_name)) return false;
    // Processes that have the semaphore open keep using it; a later Open of the name creates a new
    // one.
    return sem_unlink(posix_name) == 0;
}

}  // namespace wz::platform
