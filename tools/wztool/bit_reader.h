// MSB-first bit reader over a byte span, with the exp-Golomb codes of H.264 headers. Reading
// past the end yields zeros and sets overrun(), so a cut header never reads out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace wz::tool {

class BitReader {
  public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 1 | Bit();
        return value;
    }
    uint32_t Bit() {
        if (pos_ >= bytes_.size() * 8) {
            overrun_ = true;
            return 0;
        }
        const uint32_t bit = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return bit;
    }
    // Unsigned exp-Golomb; codes longer than 31 bits are malformed and read as overrun.
    uint32_t Ue() {
        int zeros = 0;
        while (Bit() == 0) {
            if (overrun_ || ++zeros > 31) {
                overrun_ = true;
                return 0;
            }
        }
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
    }
    int32_t Se() {
        const uint32_t k = Ue();
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
    bool overrun() const { return overrun_; }

  private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

}  // namespace wz::tool
