// Where a stream's bytes come from: a regular file (by path, or the descriptor of an open
// file object), or a private copy of a bytes-like object. Random access, so that seeking can
// start at a key frame; thread-safe, so that several readers share one source.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wzpy {

// An I/O failure while the GIL may be released: turned into OSError at the boundary.
struct IoError {
    int error_number;
    std::string filename;
};

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to `length` bytes from `offset` into `target`; fewer only at the end.
    // May be called without the GIL, from several threads at once. Throws IoError.
    virtual size_t ReadAt(uint64_t offset, uint8_t* target, size_t length) = 0;
    virtual uint64_t Size() const = 0;
};

// A regular file, read with pread. Raises OSError (GIL held) when it cannot be opened.
std::shared_ptr<ByteSource> OpenPath(const std::string& path);
// A private copy of the buffer (the parser writes text terminators into its input).
std::shared_ptr<ByteSource> CopyBuffer(const pybind11::buffer& bytes);
// A regular file open as descriptor `fd` (duplicated), from byte `base` on; `name` for
// messages. Raises OSError (GIL held) for anything but a regular file.
std::shared_ptr<ByteSource> OpenDescriptor(int fd, uint64_t base, const std::string& name);

}  // namespace wzpy
