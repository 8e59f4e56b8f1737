// Native-order 32-bit loads and stores at addresses of any alignment: client records and
// arguments that arrive as plain byte pointers.
#pragma once

#include <cstdint>
#include <cstring>

namespace wz::platform {

inline uint32_t LoadU32(const void* from) {
    uint32_t value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

inline void StoreU32(void* to, uint32_t value) {
    std::memcpy(to, &value, sizeof value);
}

}  // namespace wz::platform
