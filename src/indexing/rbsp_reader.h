// Bit reader over an H.264 NAL unit's payload that removes the emulation-prevention bytes
// (00 00 03) as it goes. Reads past the end give zero bits and set a flag, never touch
// memory outside the span.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wz::indexing {

class RbspReader {
  public:
    RbspReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    uint32_t Bits(int count);  // count 0..32
    bool Bit() { return Bits(1) != 0; }
    // Exp-Golomb codes; values that do not fit 32 bits mark the read as failed.
    uint32_t Ue();
    int32_t Se();
    void Skip(int count);
    bool failed() const { return failed_; }

  private:
    // Tops the cache up to at least 57 bits (zero bits past the end).
    void Refill();
    void Consume(int count);

    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t cache_ = 0;  // next bits, the first in the top bit
    int cached_ = 0;      // bits in cache_
    int real_ = 0;        // of those, bits from the payload (the rest: zeros past its end)
    uint32_t zeros_ = 0;  // zero bytes just taken, for the emulation-prevention rule
    bool failed_ = false;
};

}  // namespace wz::indexing
