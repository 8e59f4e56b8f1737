// The three kinds of byte source.
#include "byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace py = pybind11;

namespace wzpy {
namespace {

// Builds byte sources that can be read at any offset. OpenPath and OpenDescriptor each obtain a
// descriptor of their own and pass it to RegularFile, which accepts only regular files and wraps
// it in a PathSource; CopyBuffer puts a copy of the bytes in a MemorySource. Neither kind keeps a
// read position, so concurrent ReadAt calls share nothing that changes.
class PathSource final : public ByteSource {
  public:
    // Reads the descriptor's bytes from `base` on; owns the descriptor.
    PathSource(int fd, uint64_t base, uint64_t size, std::string path)
        : fd_(fd), base_(base), size_(size), path_(std::move(path)) {}
    ~PathSource() override { ::close(fd_); }
    PathSource(const PathSource&) = delete;
    PathSource& operator=(const PathSource&) = delete;

    // pread may return less than asked, so the loop goes on until the target is full or the file
    // ends. With base 10, offset 50 and length 100, a first read of 40 bytes at 60 is followed by
    // one for 60 bytes at 100.
    size_t ReadAt(uint64_t offset, uint8_t* target, size_t length) override {
        size_t done = 0;
        while (done < length) {
            const ssize_t got = ::pread(fd_, target + done, length - done,
                                        static_cast<off_t>(base_ + offset + done));
            if (got < 0) {
                // A signal interrupted the call before it read anything; the same range is tried
                // again.
                if (errno == EINTR) continue;
                throw IoError{errno, path_};
            }
            if (got == 0) break;
            done += static_cast<size_t>(got);
        }
        return done;
    }
    // Measured once at opening, whereas ReadAt goes by the file's actual end.
    uint64_t Size() const override { return size_; }

  private:
    int fd_;
    uint64_t base_;
    uint64_t size_;
    std::string path_;
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    size_t ReadAt(uint64_t offset, uint8_t* target, size_t length) override {
        // Must precede the subtraction below, which is unsigned and would wrap. With 10 bytes,
        // offset 8 and length 5 give 2 bytes.
        if (offset >= bytes_.size()) return 0;
        const size_t n = std::min<uint64_t>(length, bytes_.size() - offset);
        std::memcpy(target, bytes_.data() + offset, n);
        return n;
    }
    uint64_t Size() const override { return bytes_.size(); }

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace

namespace {

// The source of an open descriptor of a regular file; raises OSError (GIL held) and closes
// the descriptor otherwise.
std::shared_ptr<ByteSource> RegularFile(int fd, uint64_t base, const std::string& name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
        ::close(fd);
        // close may change errno, so the saved code is put back for the Python call that reads it.
        errno = err;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, name.c_str());
        throw py::error_already_set();
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    // A base past the end gives size 0 rather than a wrapped difference; 1000 bytes with base 128
    // give 872.
    return std::make_shared<PathSource>(fd, base, size > base ? size - base : 0, name);
}

}  // namespace

std::shared_ptr<ByteSource> OpenPath(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
    return RegularFile(fd, 0, path);
}

std::shared_ptr<ByteSource> OpenDescriptor(int fd, uint64_t base, const std::string& name) {
    // The duplicate is closed by PathSource, leaving the caller's descriptor open. Both share one
    // file position, which pread neither uses nor moves.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, name.c_str());
        throw py::error_already_set();
    }
    return RegularFile(own, base, name);
}

std::shared_ptr<ByteSource> CopyBuffer(const py::buffer& bytes) {
    const py::buffer_info info = bytes.request();
    if (!PyBuffer_IsContiguous(info.view(), 'C'))
        throw py::value_error("source: the buffer must be contiguous");
    const auto* data = static_cast<const uint8_t*>(info.ptr);
    // info.size counts elements, so ten 4-byte items make 40 bytes.
    const size_t size = static_cast<size_t>(info.size * info.itemsize);
    return std::make_shared<MemorySource>(std::vector<uint8_t>(data, data + size));
}

}  // namespace wzpy
