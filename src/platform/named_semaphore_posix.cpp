// A lock shared by name between processes: an open-file-description record lock (fcntl
// F_OFD_SETLK) on a file of its own. Such a lock belongs to the open file, not to the
// process, so two objects of one process exclude each other, and closing some other
// descriptor of the same file drops nothing; the kernel drops it when the file's last
// descriptor closes, which includes the holder's death.
#include "platform/named_semaphore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/clock.h"

namespace wz::platform {
namespace {

constexpr char kLockFileSuffix[] = ".lock";
// Between two tries of a taken lock: short against the writers' 200 ms waits.
constexpr uint32_t kRetryMs = 1;

// The whole file, as a write lock or an unlock.
struct flock WholeFile(short type) {
    struct flock region{};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = 0;
    region.l_len = 0;  // to the end, however long
    region.l_pid = 0;  // must be 0 for open-file-description locks
    return region;
}

// Milliseconds on a clock that tests never shift (unlike the tick counter).
int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool NamedSemaphore::Open(const char* folder, const char* name) {
    Close();
    if (folder == nullptr || name == nullptr || name[0] == '\0' ||
        std::strchr(name, '/') != nullptr)
        return false;
    const std::string path = std::string(folder) + name + kLockFileSuffix;
    // No symbolic link is followed: the lock file is ours or it is refused.
    const int descriptor =
        open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (descriptor < 0) return false;
    descriptor_ = descriptor;
    return true;
}

bool NamedSemaphore::IsOpen() const {
    return descriptor_ >= 0;
}

bool NamedSemaphore::WaitFor(uint32_t timeout_ms) {
    if (descriptor_ < 0) return false;
    if (held_) return false;
    const int64_t deadline = MonotonicMs() + timeout_ms;
    for (;;) {
        struct flock region = WholeFile(F_WRLCK);
        if (fcntl(descriptor_, F_OFD_SETLK, &region) == 0) {
            held_ = true;
            return true;
        }
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
        if (MonotonicMs() >= deadline) return false;
        SleepMs(kRetryMs);
    }
}

void NamedSemaphore::Release() {
    if (descriptor_ < 0 || !held_) return;
    struct flock region = WholeFile(F_UNLCK);
    fcntl(descriptor_, F_OFD_SETLK, &region);
    held_ = false;
}

void NamedSemaphore::Close() {
    if (descriptor_ < 0) return;
    close(descriptor_);  // drops the lock too
    descriptor_ = -1;
    held_ = false;
}

}  // namespace wz::platform
