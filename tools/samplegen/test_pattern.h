// Synthetic sample material: a moving test pattern encoded with libavcodec, and a tone.
// The built-in sample of the tool and the source of real encoded fixtures for the tests.
#pragma once

#include <cstdint>
#include <functional>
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
    // B frames between reference frames (0: none). Groups stay closed: H.264 key frames
    // are IDR pictures, MPEG-4 groups end on a P-VOP, so no picture refers across a key
    // frame. H.264 B frames may be references themselves (pyramid).
    int b_frames = 0;
    // With B frames only: open groups, as libavcodec's MPEG-4 encoder makes by default and
    // x264 with open-gop (the B frames decoded right after a key frame are shown before it
    // and refer across it; H.264 key frames after the first are then not IDR pictures).
    bool open_groups = false;
    // MPEG-4 only: the encoder's target in bits per second; 0 for about 0.1 bit per pixel.
    // Low rates give the high quantizers and block edges deblocking is for.
    int64_t bit_rate = 0;
};

struct EncodedFrame {
    std::vector<uint8_t> data;  // H.264 Annex B access unit, or one MPEG-4 Part 2 VOP; every
                                // key frame carries its headers in band (SPS/PPS, or VOS/VOL)
    bool key = false;
    bool b = false;             // shown before a picture decoded earlier (a B frame)
    int64_t display_index = 0;  // the test pattern's frame index n it shows
};

// The I420 picture of the test pattern at frame index n (width x height x 3/2 bytes; odd
// sizes are taken one smaller). Colour bars, a box moving across them, and a bottom strip of
// 16 cells giving n in binary, most significant bit first (white = 1).
std::vector<uint8_t> TestPatternPicture(int width, int height, int n);

// Encodes frames 0..frames-1 of the test pattern, one output frame per input picture, in
// decode order (without reordering unless b_frames is set); key frames exactly at
// multiples of gop.
// Sizes must be even, 16x16 to 4096x4096. Returns false with a message on failure.
// on_picture, when set, is told the count of pictures sent to the encoder after each one.
bool EncodeTestPattern(const VideoParams& params, std::vector<EncodedFrame>* out,
                       std::string* error,
                       const std::function<void(int pictures_done)>& on_picture = {});

// Mono 16-bit PCM sine tone at half full scale.
std::vector<int16_t> GenerateTone(int sample_rate, double seconds, double frequency_hz);

}  // namespace wz::samplegen
