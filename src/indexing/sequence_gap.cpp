#include "indexing/sequence_gap.h"

#include "parsing/byte_load.h"
#include "parsing/std_stream_base.h"

namespace wz::indexing {
namespace {

// Where the number sits in each format's video headers.
constexpr uint32_t kStdSequenceOffset = 8;      // 32 bits, standard and AVS frames
constexpr uint32_t kNewKeySequenceOffset = 15;  // 8 bits, new-format key frames
constexpr uint32_t kNewSequenceOffset = 7;      // 8 bits, new-format other frames
constexpr uint64_t kNewModulus = 256;

}  // namespace

std::optional<SequenceGap::Number> SequenceGap::Read(const WZ_FRAME_INFO& record) {
    const uint8_t* f = record.frame_start;
    constexpr uint32_t kShortHeader = 8, kLongHeader = 16;
    if (f == nullptr || record.frame_length < kShortHeader) return std::nullopt;
    const uint32_t magic = parsing::LoadBe32(f);
    if (record.frame_length < kLongHeader && (magic & 0xFF) != 0xFC && (magic & 0xFF) != 0xFA)
        return std::nullopt;
    if (magic == parsing::kStdMagic || magic == parsing::kAvsMagic)
        return Number{parsing::LoadLe32(f + kStdSequenceOffset), uint64_t{1} << 32};
    if ((magic >> 8) != 1) return std::nullopt;
    switch (magic & 0xFF) {
        case 0xFD:
        case 0xFB:
        case 0xFE:
            return Number{f[kNewKeySequenceOffset], kNewModulus};
        case 0xFC:
        case 0xFA:
            return Number{f[kNewSequenceOffset], kNewModulus};
        default:
            return std::nullopt;
    }
}

uint32_t SequenceGap::Missing(const WZ_FRAME_INFO& record, uint32_t seen_damaged) {
    const std::optional<Number> now = Read(record);
    const std::optional<Number> before = last_;
    last_ = now;
    if (!now || !before || now->modulus != before->modulus) return 0;
    const uint64_t step = (now->value + now->modulus - before->value) % now->modulus;
    // 0: the same number again (both fields of a frame); 1: the next frame.
    if (step <= 1 || step - 1 > kMaxCounted) return 0;
    const uint64_t between = step - 1;
    return between > seen_damaged ? static_cast<uint32_t>(between - seen_damaged) : 0;
}

}  // namespace wz::indexing
