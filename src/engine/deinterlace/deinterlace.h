// Comb filter for interlaced standard-definition pictures: where a block of the luma plane
// shows the stripes of two fields, its odd lines become the average of their neighbours.
#pragma once

#include <cstdint>

namespace wz {

// True when pictures of this size from a stream of this interlace mode (the interlace_mode
// of the last key frame) get the comb filter: modes 0, 1 and 3 at 704x576, 704x480, 352x576
// and 352x480, mode 5 at 640x480, nothing else.
bool DeinterlaceSelected(uint32_t interlace_mode, uint32_t width, uint32_t height);

// The decoding step's entry: runs DeinterlacePicture when DeinterlaceSelected allows it,
// else leaves the picture alone.
void DeinterlaceIfSelected(uint32_t interlace_mode, uint8_t* picture, uint32_t width,
                           uint32_t height);

// Filters an I420 picture in place. `picture` holds width x height x 3/2 bytes (Y plane,
// then U and V, rows tightly packed); only the Y plane changes. The last band of a picture
// whose height is a multiple of 8 reads (never writes) the first width bytes after the Y
// plane. A trailing band of fewer than 8 rows is left as it is, so nothing outside the
// Y plane is ever written and nothing past the first chroma row is read. No allocation,
// no state kept between calls; safe to call from several threads on different pictures.
void DeinterlacePicture(uint8_t* picture, uint32_t width, uint32_t height);

// Forces the portable reference kernel instead of the fastest one this CPU supports, for
// tests and benchmarks. Takes effect from the next call; safe from any thread.
void SetDeinterlaceReferenceOnly(bool reference_only);

// Name of the kernel DeinterlacePicture uses now: "sse2" or "scalar".
const char* ActiveDeinterlaceKernel();

}  // namespace wz
