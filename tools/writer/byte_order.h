// Little-endian stores into a growing byte vector; every multi-byte field of the three
// formats is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wz::writer {

inline void AppendLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void StoreLe32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace wz::writer
