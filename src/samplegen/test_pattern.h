// Synthetic sample material: a moving test pattern encoded with libavcodec, and a tone.
// The built-in sample of the tool and the source of real encoded fixtures for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wz::samplegen {

enum class Codec { H264, Mpeg4 };

struct VideoParams {
    Codec codec = Codec::H264;
    int width = 352;
    int height = 288;
    int frame_rate = 25;
    int frames = 50;
    int gop = 25;  // a key frame every gop frames
};

struct EncodedFrame {
    std::vector<uint8_t> data;  // H.264 Annex B access unit, or one MPEG-4 Part 2 VOP
                                // (the first one preceded by its VOL headers)
    bool key = false;
};

// The I420 picture of the test pattern at frame index n (width x height x 3/2 bytes).
std::vector<uint8_t> TestPatternPicture(int width, int height, int n);

// Encodes frames 0..frames-1 of the test pattern, one output frame per input picture, in
// decode order without reordering (no B frames). Returns false with a message on failure.
bool EncodeTestPattern(const VideoParams& params, std::vector<EncodedFrame>* out,
                       std::string* error);

// Mono 16-bit PCM tone.
std::vector<int16_t> Tone(int sample_rate, double seconds, double frequency_hz);

}  // namespace wz::samplegen
