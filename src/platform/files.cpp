// The few file operations the run log needs, on plain paths.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace wz::platform {

bool DirectoryExists(const char* path) {
    struct stat status {};
    // stat follows symbolic links, so a link to a folder counts as one.
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool CreateDirectoryOneLevel(const char* path) {
    if (mkdir(path, 0777) == 0) return true;  // the process's umask narrows the mode
    // EEXIST is also reported when a plain file has the name, hence the second check.
    return errno == EEXIST && DirectoryExists(path);
}

int64_t FileSize(const char* path) {
    struct stat status {};
    // Folders and devices give -1 as well; an empty file gives 0.
    if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    return static_cast<int64_t>(status.st_size);
}

bool AppendToFile(const char* path, const void* bytes, size_t size) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ssize_t written;
    // Only an interrupted write that stored nothing is repeated. A short one is not continued,
    // since another process could append between the two pieces.
    do {
        written = write(fd, bytes, size);
    } while (written < 0 && errno == EINTR);
    const bool closed = close(fd) == 0;
    return written >= 0 && static_cast<size_t>(written) == size && closed;
}

bool RenameFile(const char* from, const char* to) {
    return std::rename(from, to) == 0;
}

bool RemoveFile(const char* path) {
    return unlink(path) == 0;
}

}  // namespace wz::platform
