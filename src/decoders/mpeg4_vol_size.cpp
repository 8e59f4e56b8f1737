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
constexpr uint32_t kAspectExtended = 15;

int BitsFor(uint32_t resolution) {
    // Bits of a time increment: enough for resolution - 1, at least 1.
    int bits = 1;
    while (bits < 16 && (1u << bits) < resolution) ++bits;
    return bits;
}

enum class VolShape { CutShort, Rectangular, Other };

// Reads a VOL header up to its shape and, when rectangular, its size.
VolShape ReadVol(BitReader& bits, VolSize* size) {
    bits.Read(1);             // random_accessible_vol
    bits.Read(8);             // video_object_type_indication
    if (bits.Read(1) != 0) {  // is_object_layer_identifier
        bits.Read(4);         // verid
        bits.Read(3);         // priority
    }
    if (bits.Read(4) == kAspectExtended) bits.Read(16);  // par width and height
    if (bits.Read(1) != 0) {                             // vol_control_parameters
        bits.Read(2);                                    // chroma_format
        bits.Read(1);                                    // low_delay
        if (bits.Read(1) != 0) bits.Read(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);  // vbv
    }
    const uint32_t shape = bits.Read(2);
    if (bits.overrun()) return VolShape::CutShort;
    // Only a rectangular layer is read on, to its size.
    if (shape != kShapeRectangular) return VolShape::Other;
    bits.Read(1);                                           // marker
    const uint32_t resolution = bits.Read(16);              // vop_time_increment_resolution
    bits.Read(1);                                           // marker
    if (bits.Read(1) != 0) bits.Read(BitsFor(resolution));  // fixed_vop_time_increment
    bits.Read(1);
    const uint32_t width = bits.Read(13);
    bits.Read(1);
    const uint32_t height = bits.Read(13);
    if (bits.overrun()) return VolShape::CutShort;
    size->width = static_cast<int32_t>(width);
    size->height = static_cast<int32_t>(height);
    return VolShape::Rectangular;
}

bool IsVolStartCode(const uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] & 0xF0) == 0x20;
}

}  // namespace

bool FindVolSize(const uint8_t* payload, int32_t length, VolSize* size) {
    if (payload == nullptr || length < 4) return false;
    const auto end = static_cast<size_t>(length);
    for (size_t i = 0; i + 4 <= end; ++i) {
        if (!IsVolStartCode(payload + i)) continue;
        BitReader bits(payload + i + 4, end - i - 4);
        return ReadVol(bits, size) == VolShape::Rectangular;
    }
    return false;
}

bool VolHeadersFit(const uint8_t* payload, int32_t length, int32_t width, int32_t height) {
    if (payload == nullptr || length < 4) return true;
    const auto end = static_cast<size_t>(length);
    for (size_t i = 0; i + 4 <= end; ++i) {
        if (!IsVolStartCode(payload + i)) continue;
        BitReader bits(payload + i + 4, end - i - 4);
        VolSize size{};
        switch (ReadVol(bits, &size)) {
            case VolShape::Other:
                return false;
            case VolShape::Rectangular:
                if (size.width != width || size.height != height) return false;
                break;
            case VolShape::CutShort:
                break;
        }
    }
    return true;
}

}  // namespace wz::decoders
