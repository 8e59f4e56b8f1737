// The picture size announced by an MPEG-4 Part 2 video object layer header.
#include "decoders/mpeg4_vol_size.h"

#include <cstddef>

namespace wz::decoders {
namespace {

// Most significant bit first; reading past the end sets `overrun` and yields zeros.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    uint32_t Read(int bits) {
        uint32_t value = 0;
        for (int i = 0; i < bits; ++i) {
            const size_t byte = position_ >> 3;
            uint32_t bit = 0;
            if (byte < length_) {
                bit = (data_[byte] >> (7 - (position_ & 7))) & 1u;
            } else {
                overrun_ = true;
            }
            value = (value << 1) | bit;
            ++position_;
        }
        return value;
    }
    bool overrun() const { return overrun_; }

private:
    const uint8_t* data_;
    size_t length_;
    size_t position_ = 0;
    bool overrun_ = false;
};

constexpr uint32_t kShapeRectangular = 0;
constexpr uint32_t kShapeGrayscale = 3;
constexpr uint32_t kAspectExtended = 15;

int BitsFor(uint32_t resolution) {
    // Bits of a time increment: enough for resolution - 1, at least 1.
    int bits = 1;
    while (bits < 16 && (1u << bits) < resolution) ++bits;
    return bits;
}

bool ReadVolSize(BitReader& bits, VolSize* size) {
    bits.Read(1);  // random_accessible_vol
    bits.Read(8);  // video_object_type_indication
    uint32_t version = 1;
    if (bits.Read(1) != 0) {  // is_object_layer_identifier
        version = bits.Read(4);
        bits.Read(3);  // priority
    }
    if (bits.Read(4) == kAspectExtended) bits.Read(16);  // par width and height
    if (bits.Read(1) != 0) {                             // vol_control_parameters
        bits.Read(2);                                    // chroma_format
        bits.Read(1);                                    // low_delay
        if (bits.Read(1) != 0) bits.Read(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);  // vbv
    }
    const uint32_t shape = bits.Read(2);
    if (shape == kShapeGrayscale && version != 1) bits.Read(4);  // shape extension
    bits.Read(1);                                                // marker
    const uint32_t resolution = bits.Read(16);                   // vop_time_increment_resolution
    bits.Read(1);                                                // marker
    if (bits.Read(1) != 0) bits.Read(BitsFor(resolution));      // fixed_vop_time_increment
    if (shape != kShapeRectangular) return false;
    bits.Read(1);
    const uint32_t width = bits.Read(13);
    bits.Read(1);
    const uint32_t height = bits.Read(13);
    if (bits.overrun()) return false;
    size->width = static_cast<int32_t>(width);
    size->height = static_cast<int32_t>(height);
    return true;
}

}  // namespace

bool FindVolSize(const uint8_t* payload, int32_t length, VolSize* size) {
    if (payload == nullptr || length < 4) return false;
    const auto end = static_cast<size_t>(length);
    for (size_t i = 0; i + 4 <= end; ++i) {
        if (payload[i] != 0 || payload[i + 1] != 0 || payload[i + 2] != 1) continue;
        if ((payload[i + 3] & 0xF0) != 0x20) continue;
        BitReader bits(payload + i + 4, end - i - 4);
        return ReadVolSize(bits, size);
    }
    return false;
}

}  // namespace wz::decoders
