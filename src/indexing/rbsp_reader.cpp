#include "indexing/rbsp_reader.h"

namespace wz::indexing {

bool RbspReader::LoadByte() {
    for (;;) {
        if (p_ >= end_) {
            failed_ = true;
            current_ = 0;
            bits_left_ = 8;
            return false;
        }
        const uint8_t byte = *p_++;
        if (zeros_ >= 2 && byte == 3) {  // emulation prevention: dropped
            zeros_ = 0;
            continue;
        }
        zeros_ = byte == 0 ? zeros_ + 1 : 0;
        current_ = byte;
        bits_left_ = 8;
        return true;
    }
}

uint32_t RbspReader::Bits(int count) {
    uint32_t value = 0;
    while (count > 0) {
        if (bits_left_ == 0) LoadByte();
        const int take = count < bits_left_ ? count : bits_left_;
        const uint32_t chunk = (current_ >> (bits_left_ - take)) & ((1u << take) - 1);
        value = (value << take) | chunk;  // take <= 8: never a full-width shift
        bits_left_ -= take;
        count -= take;
    }
    return value;
}

void RbspReader::Skip(int count) {
    while (count > 0) {
        const int take = count > 24 ? 24 : count;
        Bits(take);
        count -= take;
    }
}

uint32_t RbspReader::Ue() {
    int zeros = 0;
    while (!Bit()) {
        if (++zeros > 31 || failed_) {
            failed_ = true;
            return 0;
        }
    }
    if (zeros == 0) return 0;
    return ((1u << zeros) - 1) + Bits(zeros);
}

int32_t RbspReader::Se() {
    const uint32_t code = Ue();
    const int32_t magnitude = static_cast<int32_t>((code >> 1) + (code & 1));
    return (code & 1) ? magnitude : -magnitude;
}

}  // namespace wz::indexing
