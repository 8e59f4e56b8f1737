// One parser record as the Python layer keeps it: the fields its frame carries, and its
// payload kept alive by the chunk it lies in (or by a copy of its own).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <wzdecode/wzsp.h>

namespace wzpy {

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

enum class Container : uint8_t { Standard, Avs, New };

// The container a valid record's frame belongs to, from its first bytes.
Container ContainerOf(const WZ_FRAME_INFO& r);
const char* ContainerName(Container c);

struct RecordData {
    bool valid = false;
    uint32_t type = 0, subtype = 0, encoding = 0;
    uint32_t width = 0, height = 0, frame_rate = 0, interlace_mode = 0, h264_variant = 0;
    uint32_t sample_rate = 0, bits_per_sample = 0, channels = 0;
    bool has_date = false;
    uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, timestamp = 0;
    uint32_t frame_length = 0, payload_length = 0;
    std::optional<int64_t> time_us;  // presentation time of a video frame on the timeline
    // The payload: payload_length bytes at `payload`, inside `owner`.
    SharedBytes owner;
    const uint8_t* payload = nullptr;
};

// Copies what the record's frame kind carries. `chunk` is the chunk last given to the
// parser: a payload inside it is shared, one elsewhere (the parser's own buffer, valid only
// until its next input) is copied.
RecordData MakeRecord(const WZ_FRAME_INFO& r, const SharedBytes& chunk);

bool IsVideoKey(const WZ_FRAME_INFO& r);

}  // namespace wzpy
