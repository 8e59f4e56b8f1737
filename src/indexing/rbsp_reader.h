// Bit reader over an H.264 NAL unit's payload that removes the emulation-prevention bytes
// (00 00 03) as it goes. Reads past the end give zero bits and set a flag, never touch
// memory outside the span.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace wz::indexing {

class RbspReader {
  public:
    RbspReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    uint32_t Bits(int count) {  // count 0..32
        if (count <= 0) return 0;
        if (count > cached_) Fill();
        const auto value = static_cast<uint32_t>(cache_ >> (64 - count));
        Consume(count);
        return value;
    }
    bool Bit() { return Bits(1) != 0; }
    // Exp-Golomb codes; values that do not fit 32 bits mark the read as failed.
    uint32_t Ue() {
        // The cache is topped up only when the code may run past it: the bits are the same
        // whenever they are fetched (past the payload's end, zeros and the same failure).
        int zeros = std::countl_zero(cache_);  // 64 for an empty cache
        if (2 * zeros + 1 > cached_) {
            Fill();
            if (cache_ == 0) {  // more than 56 leading zeros: no code of 32 bits
                failed_ = true;
                return 0;
            }
            zeros = std::countl_zero(cache_);
        }
        if (zeros > 31) {
            failed_ = true;
            return 0;
        }
        if (zeros <= 28) {
            // The whole code (2 * zeros + 1 <= 57 bits) is in the cache.
            const int length = 2 * zeros + 1;
            const auto code = static_cast<uint32_t>(cache_ >> (64 - length));  // < 2^29
            Consume(length);
            return code - 1;
        }
        Consume(zeros + 1);
        return ((1u << zeros) - 1) + Bits(zeros);
    }
    int32_t Se() {
        const uint32_t code = Ue();
        const int32_t magnitude = static_cast<int32_t>((code >> 1) + (code & 1));
        return (code & 1) ? magnitude : -magnitude;
    }
    void Skip(int count) {
        while (count > 0) {
            const int take = count > 32 ? 32 : count;
            Bits(take);
            count -= take;
        }
    }
    bool failed() const { return failed_; }

  private:
    // Tops the cache up to at least 57 bits (zero bits past the end).
    void Fill();
    void Consume(int count) {  // count <= cached_
        cache_ = count == 64 ? 0 : cache_ << count;
        cached_ -= count;
        if (count > real_) failed_ = true;
        real_ = count > real_ ? 0 : real_ - count;
    }

    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t cache_ = 0;  // next bits, the first in the top bit; the bits below cached_ are 0
    int cached_ = 0;      // bits in cache_
    int real_ = 0;        // of those, bits from the payload (the rest: zeros past its end)
    uint32_t zeros_ = 0;  // zero bytes just taken, for the emulation-prevention rule
    bool failed_ = false;
};

}  // namespace wz::indexing
