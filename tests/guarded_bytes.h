// Test memory that ends right where an inaccessible page begins: a read or write one byte
// past it faults, also in code the sanitizers do not see (xvidcore, libavcodec).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace wz::test {

class GuardedBytes {
  public:
    // size writable bytes (0 allowed); data() is null when the pages cannot be had.
    explicit GuardedBytes(size_t size) {
        const size_t page = PageSize();
        const size_t pages = (size + page - 1) / page;
        mapped_ = (pages + 1) * page;
#if defined(_WIN32)
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD previous = 0;
        if (base_ == nullptr || !VirtualProtect(base_ + pages * page, page, PAGE_NOACCESS, &previous)) return;
#else
        void* map = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(map);
        if (mprotect(base_ + pages * page, page, PROT_NONE) != 0) return;
#endif
        data_ = base_ + pages * page - size;
    }
    ~GuardedBytes() {
        if (base_ == nullptr) return;
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, mapped_);
#endif
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    uint8_t* data() const { return data_; }

    // Makes the bytes read-only (a host's read-only mapping of its recording): any write
    // into them faults, whoever makes it. False when the protection cannot be changed.
    bool MakeReadOnly() {
        if (data_ == nullptr) return false;
        const size_t pages_bytes = mapped_ - PageSize();  // all but the guard page
#if defined(_WIN32)
        DWORD previous = 0;
        return VirtualProtect(base_, pages_bytes, PAGE_READONLY, &previous) != 0;
#else
        return mprotect(base_, pages_bytes, PROT_READ) == 0;
#endif
    }

  private:
    static size_t PageSize() {
#if defined(_WIN32)
        SYSTEM_INFO system{};
        GetSystemInfo(&system);
        return system.dwPageSize;
#else
        return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
    }

    size_t mapped_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

}  // namespace wz::test
