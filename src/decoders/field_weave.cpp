// Weaving one field picture into a frame.
#include "decoders/field_weave.h"

#include <cstddef>
#include <cstring>

namespace wz::decoders {
namespace {

void WeavePlane(const uint8_t* source, size_t row_bytes, size_t rows, int32_t parity,
                uint8_t* destination) {
    // Parity 0 fills destination rows 0, 2, 4 and parity 1 rows 1, 3, 5. The other rows stay
    // untouched, so a whole frame takes one call per parity.
    for (size_t row = 0; row < rows; ++row)
        std::memcpy(destination + (2 * row + static_cast<size_t>(parity)) * row_bytes,
                    source + row * row_bytes, row_bytes);
}

}  // namespace

void WeaveField(const uint8_t* field, int32_t w, int32_t f, int32_t parity, uint8_t* frame) {
    const auto width = static_cast<size_t>(w);
    const auto field_height = static_cast<size_t>(f);
    const size_t luma = width * 2 * field_height;  // frame luma plane bytes
    const size_t chroma_width = width / 2;
    const size_t chroma_rows = field_height / 2;
    // The field buffer has its planes at full-frame offsets, with only the first half of each
    // plane's rows read. For w 352 and f 144, luma is 101376 and V starts at 440 x 288 = 126720 in
    // both buffers.
    const size_t source_v = (width + width / 4) * 2 * field_height;  // w x 2f x 5/4
    const size_t destination_v = luma + chroma_width * field_height;
    WeavePlane(field, width, field_height, parity, frame);
    WeavePlane(field + luma, chroma_width, chroma_rows, parity, frame + luma);
    WeavePlane(field + source_v, chroma_width, chroma_rows, parity, frame + destination_v);
}

}  // namespace wz::decoders
