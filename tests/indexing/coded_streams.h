// Real H.264 and MPEG-4 streams of the test pattern (with and without B frames), muxed into
// our formats with a date per key frame.
#pragma once

#include <cstdint>
#include <vector>

#include "samplegen/test_pattern.h"
#include "writer/stream_writer.h"

namespace wz::indexing_test {

struct CodedStream {
    std::vector<uint8_t> bytes;
    std::vector<samplegen::EncodedFrame> frames;  // in decode order, as written
    std::vector<size_t> offsets;                  // of each frame in bytes
};

struct CodedScene {
    samplegen::VideoParams video;
    writer::Format format = writer::Format::Standard;
    // Header second of key frame g (group g); empty: one second per group from 0.
    std::vector<int> key_seconds;
};

// Encodes and muxes; fails the calling test (ADD_FAILURE) when the encoder fails.
CodedStream WriteCoded(const CodedScene& scene);

// Fails the calling test unless the finished index holds key frames at exactly key_times
// (in order) and gives the span duration_us.
void ExpectKeyTimes(const void* index, const std::vector<int64_t>& key_times, int64_t duration_us);

}  // namespace wz::indexing_test
