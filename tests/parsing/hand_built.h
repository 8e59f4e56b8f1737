// Helpers for hand-built frames: the arrays in the tests spell out every field; these only
// fill in the header checksum and glue frames together.
#pragma once

#include <cstdint>
#include <vector>

namespace wz::parsing::testing {

using Bytes = std::vector<uint8_t>;

// Sets byte 23 of the standard-format frame at offset to the low 8 bits of the sum of its
// bytes 0 to 22.
inline Bytes WithChecksum(Bytes frame, size_t offset = 0) {
    uint32_t sum = 0;
    for (size_t i = 0; i < 23; ++i) sum += frame[offset + i];
    frame[offset + 23] = static_cast<uint8_t>(sum);
    return frame;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A standard-format frame of the given magic and kind with the given extension and payload;
// the frame length and checksum are computed, the trailer is the length and four zeros.
inline Bytes StdFrame(const char* magic, uint8_t kind, uint8_t data_kind, uint32_t sequence,
                      uint32_t datetime, const Bytes& extension, const Bytes& payload) {
    const uint32_t length = static_cast<uint32_t>(24 + extension.size() + payload.size() + 8);
    const auto le32 = [](Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    Bytes f(magic, magic + 4);
    f.push_back(kind);
    f.push_back(data_kind);
    f.insert(f.end(), {0, 0});
    le32(f, sequence);
    le32(f, length);
    le32(f, datetime);
    f.insert(f.end(), {0, 0});
    f.push_back(static_cast<uint8_t>(extension.size()));
    f.push_back(0);
    f.insert(f.end(), extension.begin(), extension.end());
    f.insert(f.end(), payload.begin(), payload.end());
    le32(f, length);
    le32(f, 0);
    // The AVS checksum also sums its own magic's bytes, so one rule serves both.
    return WithChecksum(f);
}

}  // namespace wz::parsing::testing
