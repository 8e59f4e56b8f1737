// Deblocking post-filter for MPEG-4 Part 2 pictures: smooths the 8 x 8 block edges of the
// luma and both chroma planes, with a strength from each macroblock's quantizer. It works on
// a delivered picture only; the decoder's reference pictures are never touched.
#pragma once

#include <cstdint>

namespace wz::decoders {

// The widest picture the filter takes (the deblocking rule never asks above 704).
constexpr int32_t kDeblockingMaxWidth = 1024;

// Deblocks the packed I420 picture in place: the Y plane (width x height bytes), then U and V
// (width/2 x height/2 each), every row tightly packed. quantizers holds one quantizer per
// 16 x 16 macroblock, (height + 15) / 16 rows of (width + 15) / 16, each row starting
// quantizer_stride bytes after the one before. A quantizer of 0 leaves its macroblock's
// edges alone; the bitstream's are 1..31. Only the picture's bytes are written. False, with
// the picture untouched, when width or height is not positive and even, width is above
// kDeblockingMaxWidth or quantizer_stride is too small. No allocation, no state kept between
// calls; safe from several threads on different pictures.
bool DeblockMpeg4Picture(uint8_t* picture, int32_t width, int32_t height,
                         const uint8_t* quantizers, int32_t quantizer_stride);

enum class DeblockingKernel { kFastest, kScalar, kSse2, kAvx2 };

// Chooses the kernel DeblockMpeg4Picture uses from its next call on (kFastest: the fastest
// this CPU runs, the default), for tests and benchmarks; false, with nothing changed, when
// the CPU or the build lacks it. Safe from any thread.
bool SelectDeblockingKernel(DeblockingKernel kernel);

// Name of the kernel in use: "avx2", "sse2" or "scalar".
const char* ActiveDeblockingKernel();

}  // namespace wz::decoders
