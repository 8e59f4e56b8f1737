// The coding type of an MPEG-4 Part 2 frame, from its VOP header: B-VOPs are shown before
// the reference VOP (I, P or S) that precedes them in decode order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wz::indexing {

enum class VopType { I = 0, P = 1, B = 2, S = 3, None = 4 };

// The type of the first VOP in [data, data + size), or None when no VOP header is there.
VopType ReadVopType(const uint8_t* data, size_t size);

}  // namespace wz::indexing
