// Reference decoding with libavcodec's own decoders, for comparing our decoders' pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "samplegen/test_pattern.h"

namespace wz::decoders::testing {

using Picture = std::vector<uint8_t>;  // packed I420, width x height x 3/2 bytes

// Decodes the frames one packet each with libavcodec's decoder for codec (default
// settings), flushes at the end, and returns every picture in output order, packed. False
// with a message on failure.
bool ReferenceDecode(samplegen::Codec codec, const std::vector<samplegen::EncodedFrame>& frames,
                     std::vector<Picture>* pictures, std::string* error);

// The test pattern encoded; fails the calling test when the encoder fails.
std::vector<samplegen::EncodedFrame> EncodePattern(samplegen::Codec codec, int width, int height,
                                                   int frames, int gop = 25);

// The test pattern in MPEG-4 at bit_rate (bits per second; low ones give the coarse
// quantizers deblocking is for), with b_frames B frames in open groups when there are any;
// fails the calling test when the encoder fails.
std::vector<samplegen::EncodedFrame> EncodeMpeg4AtRate(int width, int height, int frames, int gop,
                                                       int64_t bit_rate, int b_frames = 0);

// Peak signal-to-noise ratio of b against a, in dB (a large value for identical pictures).
double Psnr(const Picture& a, const Picture& b);

}  // namespace wz::decoders::testing
