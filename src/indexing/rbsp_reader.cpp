#include "indexing/rbsp_reader.h"

#include <bit>

namespace wz::indexing {

namespace {

constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

// 0x80 in every byte of x that is zero, 0 in every other: exact, no carry crosses a byte.
uint64_t ZeroBytes(uint64_t x) {
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

}  // namespace

void RbspReader::Fill() {
    if (cached_ > 56) return;  // full enough (a long run of zero bits may ask again)
    // Fast path: the whole bytes that top the cache up, taken from one word when none of
    // them is 03 (so none is an emulation-prevention byte, whatever zeros came before); the
    // zero bytes at the end of the run are counted as the byte-wise loop counts them.
    if (end_ - p_ >= 8) {
        const uint8_t* const q = p_;
        // Spelled out so that the compiler makes it one load.
        const uint64_t word = uint64_t{q[0]} << 56 | uint64_t{q[1]} << 48 | uint64_t{q[2]} << 40 |
                              uint64_t{q[3]} << 32 | uint64_t{q[4]} << 24 | uint64_t{q[5]} << 16 |
                              uint64_t{q[6]} << 8 | uint64_t{q[7]};
        const int take = (64 - cached_) / 8;  // 1..8: as many as the loop below takes
        const uint64_t wanted = take == 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * take));
        if ((ZeroBytes(word ^ 0x0303030303030303ull) & wanted) == 0) {
            cache_ |= (word & wanted) >> cached_;  // the bits below cached_ are zero
            cached_ += 8 * take;
            real_ += 8 * take;
            p_ += take;
            const uint64_t nonzero = ~ZeroBytes(word) & ~kLow7 & wanted;
            if (nonzero == 0) {
                zeros_ += static_cast<uint32_t>(take);
            } else {
                // The last nonzero byte taken, counted from the first; the rest are zeros.
                const int last = (63 - std::countr_zero(nonzero)) / 8;
                zeros_ = static_cast<uint32_t>(take - 1 - last);
            }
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

}  // namespace wz::indexing
