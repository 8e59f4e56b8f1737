// Little- and big-endian loads from byte pointers of any alignment.
#pragma once

#include <cstdint>
#include <cstring>

namespace wz::parsing {

inline uint32_t LoadLe16(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}
inline uint32_t LoadLe24(const uint8_t* p) {
    return LoadLe16(p) | uint32_t{p[2]} << 16;
}
inline uint32_t LoadLe32(const uint8_t* p) {
    return LoadLe24(p) | uint32_t{p[3]} << 24;
}
// Four bytes in stream order as the search window holds them: the earliest in the top bits.
inline uint32_t LoadBe32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
// Eight bytes, the earliest in the top bits: spelled out so that the compiler makes it one load.
inline uint64_t LoadBe64(const uint8_t* p) {
    return uint64_t{LoadBe32(p)} << 32 | LoadBe32(p + 4);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace wz::parsing
