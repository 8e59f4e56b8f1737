#include "indexing/rbsp_reader.h"

#include <bit>

namespace wz::indexing {

void RbspReader::Refill() {
    // Fast start: eight bytes without a zero among them hold no emulation-prevention byte.
    if (cached_ == 0 && zeros_ == 0 && end_ - p_ >= 8) {
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i) word = word << 8 | p_[i];
        const uint64_t has_zero = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
        if (has_zero == 0) {
            cache_ = word;
            cached_ = real_ = 64;
            p_ += 8;
            return;
        }
    }
    while (cached_ <= 56) {
        uint64_t byte = 0;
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
        cache_ |= byte << (56 - cached_);
        cached_ += 8;
        if (real) real_ += 8;
    }
}

void RbspReader::Consume(int count) {
    cache_ = count == 64 ? 0 : cache_ << count;
    cached_ -= count;
    if (count > real_) failed_ = true;
    real_ = count > real_ ? 0 : real_ - count;
}

uint32_t RbspReader::Bits(int count) {
    if (count <= 0) return 0;
    Refill();
    const auto value = static_cast<uint32_t>(cache_ >> (64 - count));
    Consume(count);
    return value;
}

void RbspReader::Skip(int count) {
    while (count > 0) {
        const int take = count > 32 ? 32 : count;
        Bits(take);
        count -= take;
    }
}

uint32_t RbspReader::Ue() {
    Refill();
    if (cache_ == 0) {  // more than 56 leading zeros: no code of 32 bits
        failed_ = true;
        return 0;
    }
    const int zeros = std::countl_zero(cache_);
    if (zeros > 31) {
        failed_ = true;
        return 0;
    }
    Consume(zeros + 1);
    if (zeros == 0) return 0;
    return ((1u << zeros) - 1) + Bits(zeros);
}

int32_t RbspReader::Se() {
    const uint32_t code = Ue();
    const int32_t magnitude = static_cast<int32_t>((code >> 1) + (code & 1));
    return (code & 1) ? magnitude : -magnitude;
}

}  // namespace wz::indexing
