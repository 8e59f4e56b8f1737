// Streams of the three formats with every kind of frame, optionally damaged, built with our
// own writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "writer/stream_writer.h"

namespace wz::parsing::testing {

enum class Damage {
    None,
    BadChecksum,    // one header checksum off by one (standard formats)
    MidFrameStart,  // the stream opens with the second half of a frame
    SequenceGap,    // a P frame numbered past the next number
    Garbage,        // bytes between two frames
    CutFrame,       // a frame whose second part is missing
};

struct TestStream {
    std::vector<uint8_t> bytes;
    // Chunk boundaries that legitimately change the records, as inclusive offset ranges: the
    // end check passes when the data runs out before a mismatch (a boundary right at a
    // damaged frame's end check), and a frame that continues in the next chunk swallows
    // whatever starts inside its announced length (a boundary inside a cut frame).
    struct Range {
        size_t first, last;
    };
    std::vector<Range> fragile;
    bool IsFragile(size_t boundary) const {
        for (const Range& r : fragile)
            if (boundary >= r.first && boundary <= r.last) return true;
        return false;
    }
    size_t frames = 0;  // frames written whole
};

TestStream MixedStream(writer::Format format, Damage damage, uint32_t seed);

// A recording-like stream: 704x576 H.264 at 25 fps, a key frame every 25, 8 kHz G.711
// blocks every 40 ms, frame sizes jittered around average_video_bytes.
std::vector<uint8_t> RecordingStream(writer::Format format, int seconds, size_t average_video_bytes,
                                     uint32_t seed);

}  // namespace wz::parsing::testing
