// Recordings for the plugin's tests: the test pattern encoded by libavcodec (libx264 for
// H.264, its own MPEG-4 Part 2 encoder), muxed by our writer with sound interleaved by time
// (the last record is sound), a text record first, and optionally a damaged frame; and what
// the library itself makes of them (the timeline's times and dates, its decoded pictures).
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

#include "samplegen/test_pattern.h"
#include "writer/stream_writer.h"

namespace wz::gst_test {

struct Recording {
    samplegen::VideoParams video;
    writer::Format format = writer::Format::Standard;
    uint32_t sound_codec = 22;  // 22 mu-law, 14 A-law, 12 PCM16, 13 the 4-bit ADPCM
    bool damage = false;        // breaks the header of one picture in the second group
    bool sound = true;
    // Header second of key frame g; empty: one second per group from 0.
    std::vector<int> key_seconds;
};

struct Written {
    std::vector<uint8_t> bytes;
    std::vector<samplegen::EncodedFrame> frames;  // decode order
    std::vector<std::vector<uint8_t>> sound_payloads;
};

Written Write(const Recording& r);

// A 176 x 144 recording of `frames` pictures in groups of 12, with the other settings at
// Recording's defaults.
Recording SmallRecording(int frames, samplegen::Codec codec = samplegen::Codec::H264, int b_frames = 0,
                         bool open_groups = false, writer::Format format = writer::Format::Standard);

// The part of a parameterised test's name that tells its stream: codec, B frames and
// format, as in "H264_b2_Avs".
std::string StreamName(samplegen::Codec codec, int b_frames, writer::Format format);

// What the library's timeline gives each valid video record from the first key frame on,
// in decode order.
struct TimelinePicture {
    int64_t time_us = 0;
    int64_t date_us = 0;
    bool key = false;
    std::vector<uint8_t> payload;
};
struct LibraryView {
    std::vector<TimelinePicture> pictures;  // decode order
    uint32_t invalid_records = 0;
    uint32_t sound_records = 0;  // valid ones from the first key frame on
    uint32_t first_key_timestamp = 0;  // seconds, as the records carry it
};
// The pieces a stream is fed in: whole (seed 0) or pseudo-random sizes from the seed.
std::vector<std::pair<size_t, size_t>> Chunks(size_t size, uint32_t seed);
LibraryView ParseWithLibrary(std::vector<uint8_t> bytes, uint32_t chunk_seed = 0);

// The library's own decoded pictures (I420, packed), in display order.
std::vector<std::vector<uint8_t>> DecodeWithLibrary(std::vector<uint8_t> bytes);

// A file in the test's temporary folder, removed by the destructor.
class TempFile {
  public:
    TempFile(const std::vector<uint8_t>& bytes, const std::string& name);
    ~TempFile();
    const std::string& path() const { return path_; }
    std::string uri() const;

  private:
    std::string path_;
};

// GStreamer initialised with the plugin from the build tree loaded.
void InitGstreamerWithPlugin();

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
std::string Md5(const std::vector<uint8_t>& bytes);

}  // namespace wz::gst_test
