// The bit reader over an H.264 NAL unit's payload: the emulation-prevention bytes (03 after
// two zero bytes) are dropped as the bytes are taken, and the H.264 syntax that readers of
// sequence and slice headers share.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "parsing/bit_reader.h"

namespace wz::parsing {

class RbspBytes {
  public:
    RbspBytes(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    void TopUp(BitCache& cache) {
        // Fast path: the whole bytes that top the cache up, taken from one word when none of
        // them is 03 (so none is an emulation-prevention byte, whatever zeros came before);
        // the zero bytes at the end of the run are counted as the byte-wise loop counts them.
        if (end_ - p_ >= 8) {
            const uint64_t word = LoadBe64(p_);
            const int n = cache.room();
            const uint64_t wanted = BitCache::LeadingBytes(n);
            if ((ZeroBytes(word ^ 0x0303030303030303ull) & wanted) == 0) {
                cache.AppendBytes(word, n);
                p_ += n;
                const uint64_t nonzero = ~ZeroBytes(word) & ~kLow7 & wanted;
                if (nonzero == 0) {
                    zeros_ += static_cast<uint32_t>(n);
                } else {
                    // The last nonzero byte taken, counted from the first; the rest are zeros.
                    const int last = (63 - std::countr_zero(nonzero)) / 8;
                    zeros_ = static_cast<uint32_t>(n - 1 - last);
                }
                return;
            }
        }
        while (cache.count <= BitCache::kTopUpFloor) {
            uint8_t byte = 0;
            bool real = false;
            while (p_ < end_) {
                const uint8_t b = *p_++;
                if (zeros_ >= 2 && b == 3) {  // emulation prevention: dropped
                    zeros_ = 0;
                    continue;
                }
                zeros_ = b == 0 ? zeros_ + 1 : 0;
                byte = b;
                real = true;
                break;
            }
            cache.Append(byte, real);
        }
    }

  private:
    static constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    // 0x80 in every byte of x that is zero, 0 in every other: exact, no carry crosses a byte.
    static uint64_t ZeroBytes(uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

    const uint8_t* p_;
    const uint8_t* end_;
    uint32_t zeros_ = 0;  // zero bytes just taken, for the emulation-prevention rule
};

using RbspReader = BasicBitReader<RbspBytes>;

// scaling_list() of an SPS or PPS, read past: no reader here needs the matrices.
inline void SkipScalingList(RbspReader& r, int size) {
    int64_t last = 8, next = 8;
    for (int j = 0; j < size && !r.failed(); ++j) {
        if (next != 0) next = ((last + r.Se()) % 256 + 256) % 256;
        last = next == 0 ? last : next;
    }
}

}  // namespace wz::parsing
