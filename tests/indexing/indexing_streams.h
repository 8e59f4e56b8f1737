// Streams for the timeline and index tests, written by our muxer, with the frame table
// they were written from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "writer/stream_writer.h"

namespace wz::indexing_test {

struct WrittenPicture {
    bool key = false;
    size_t offset = 0;  // of the frame in the stream
    int second = 0;     // header date: seconds after 2021-06-15 12:00:00 local time
};

struct Scene {
    writer::Format format = writer::Format::Standard;
    uint32_t frame_rate = 25;
    uint32_t encoding = 4;  // payloads are opaque bytes: no codec order to read
    // Groups: pictures per group and the header second of its key frame.
    struct Group {
        int pictures;
        int second;
    };
    std::vector<Group> groups;
    bool with_audio = true;
};

struct WrittenStream {
    std::vector<uint8_t> bytes;
    std::vector<WrittenPicture> pictures;  // video frames in stream order
};

WrittenStream WriteScene(const Scene& scene);

// The record timestamp the parser gives the header second s (local time, as the parser
// converts it).
int64_t DateMicros(int second);
// The packed header date of second s after 2021-06-15 12:00:00 local time.
uint32_t PackedSecond(int second);

// Feeds bytes to a callback in chunks: whole (mode 0), byte by byte after a first chunk that
// lets the format be recognised (mode 1: a chunk without a whole signature is dropped), or
// pseudo-random sizes (other modes, a seed each).
template <class Feed>
void FeedInChunks(std::vector<uint8_t>& bytes, size_t mode, Feed feed) {
    size_t pos = 0;
    uint32_t state = static_cast<uint32_t>(mode) * 2654435761u + 1;
    while (pos < bytes.size()) {
        size_t n = bytes.size() - pos;
        if (mode == 1) {
            n = pos == 0 ? std::min<size_t>(n, 64) : 1;
        } else if (mode > 1) {
            state = state * 1664525u + 1013904223u;
            n = std::min<size_t>(n, 1 + (state >> 16) % 3000);
        }
        feed(bytes.data() + pos, static_cast<uint32_t>(n));
        pos += n;
    }
}

}  // namespace wz::indexing_test
