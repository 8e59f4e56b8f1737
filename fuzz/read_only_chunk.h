// Chunks handed to an entry point the way a host hands a recording it mapped read-only: the
// bytes lie on read-only pages that end where an inaccessible page begins, so a write into
// the chunk and a read past its end both fault, by whichever code. Not copyable.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace wz::fuzz {

class ReadOnlyChunk {
  public:
    ReadOnlyChunk() = default;
    ~ReadOnlyChunk() {
        if (base_ != nullptr) munmap(base_, mapped_);
    }
    ReadOnlyChunk(const ReadOnlyChunk&) = delete;
    ReadOnlyChunk& operator=(const ReadOnlyChunk&) = delete;

    // A read-only copy of bytes, valid until the next Place. The pointer is writable only for
    // the entry points' old signatures.
    uint8_t* Place(const uint8_t* bytes, size_t length) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t pages = (length + page - 1) / page;
        if (base_ == nullptr || pages * page + page > mapped_) {
            if (base_ != nullptr) munmap(base_, mapped_);
            mapped_ = (pages + 1) * page;
            void* map = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (map == MAP_FAILED) std::abort();
            base_ = static_cast<uint8_t*>(map);
        }
        const size_t readable = mapped_ - page;
        if (mprotect(base_, readable, PROT_READ | PROT_WRITE) != 0 ||
            mprotect(base_ + readable, page, PROT_NONE) != 0) {
            std::abort();
        }
        uint8_t* chunk = base_ + readable - length;
        if (length != 0) std::memcpy(chunk, bytes, length);
        if (mprotect(base_, readable, PROT_READ) != 0) std::abort();
        return chunk;
    }

  private:
    uint8_t* base_ = nullptr;
    size_t mapped_ = 0;
};

}  // namespace wz::fuzz
