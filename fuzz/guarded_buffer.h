// An output buffer for decoders whose writes AddressSanitizer cannot see: code in
// uninstrumented system libraries (xvidcore's picture output, libavcodec) writes without
// checks, so a write past an ordinary heap buffer would go unnoticed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace wz::fuzz {

// Exactly size bytes ending where an inaccessible page begins: a write past the end faults
// at once, by whichever code. The bytes of the page before the buffer hold a pattern that
// Check() compares, which catches writes before the start. Not copyable.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t size) : size_(size) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t pages = (size + kFrontPatternBytes + page_ - 1) / page_;
        mapped_bytes_ = (pages + 1) * page_;
        void* map = mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) std::abort();
        base_ = static_cast<uint8_t*>(map);
        if (mprotect(base_ + pages * page_, page_, PROT_NONE) != 0) std::abort();
        data_ = base_ + pages * page_ - size;
        std::memset(data_ - kFrontPatternBytes, kPattern, kFrontPatternBytes);
    }
    ~GuardedBuffer() { munmap(base_, mapped_bytes_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    // Ends the program when anything wrote just before the buffer.
    void Check() const {
        for (size_t i = 1; i <= kFrontPatternBytes; ++i) {
            if (data_[-static_cast<ptrdiff_t>(i)] != kPattern) std::abort();
        }
    }

  private:
    static constexpr size_t kFrontPatternBytes = 64;
    static constexpr uint8_t kPattern = 0xA5;
    size_t size_;
    size_t page_ = 0;
    size_t mapped_bytes_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

}  // namespace wz::fuzz
