// The one pass over a stream that open() makes: its container, its first video and audio
// parameters, record counts, and the key-frame index used for times and seeking.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <wzdecode/wzindex.h>

#include "byte_source.h"
#include "handles.h"
#include "record.h"

namespace wzpy {

struct VideoParams {
    uint32_t encoding = 0, width = 0, height = 0, frame_rate = 0, interlace_mode = 0;
};
struct AudioParams {
    uint32_t encoding = 0, sample_rate = 0, channels = 0, bits_per_sample = 0;
};
struct RecordCounts {
    uint64_t records = 0, damaged = 0, video = 0, key = 0, audio = 0, data = 0;
    uint64_t payload_bytes = 0;
};

struct StreamInfo {
    bool recognised = false;
    Container container = Container::Standard;
    std::optional<VideoParams> video;
    std::optional<AudioParams> audio;
    RecordCounts counts;
    uint64_t bytes = 0;
    IndexHandle index;                 // finished: asked for picture times
    std::vector<WZIX_KEY_FRAME> keys;  // its key frames, in stream order
    std::optional<int64_t> first_date_us, last_date_us, duration_us;
    // Some picture is shown before one decoded earlier (B frames): pictures then take their
    // times from their place in display order, not from the record they came with.
    bool reordered = false;
};

// Bytes per chunk fed to the parsers; every pass over a stream uses the same.
inline constexpr size_t kScanChunk = 1 << 20;

// Reads the whole source once; call without the GIL.
StreamInfo ScanStream(const std::shared_ptr<ByteSource>& source);

}  // namespace wzpy
