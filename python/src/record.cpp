// Parser records copied into RecordData.
#include "record.h"

#include <cstring>

namespace wzpy {

// Turns the parser's WZ_FRAME_INFO into a RecordData that can outlive the parser's next input.
// MakeRecord() copies just the fields the frame kind carries, leaving the others at zero, and
// makes the payload's memory owned either by the shared chunk or by a copy. ContainerOf() and
// IsVideoKey() decide which fields those are, the date among them.
Container ContainerOf(const WZ_FRAME_INFO& r) {
    if (std::memcmp(r.frame_start, "WZAV", 4) == 0) return Container::Standard;
    if (std::memcmp(r.frame_start, "AVE0", 4) == 0) return Container::Avs;
    return Container::New;
}

const char* ContainerName(Container c) {
    switch (c) {
        case Container::Standard:
            return "std";
        case Container::Avs:
            return "avs";
        case Container::New:
            return "new";
    }
    return "new";
}

// The length is tested first: a record of length 0 is invalid and its type may be stale.
bool IsVideoKey(const WZ_FRAME_INFO& r) {
    return r.payload_length != 0 && r.frame_type == WZ_FRAME_VIDEO &&
           r.frame_subtype == WZ_VIDEO_KEY;
}

RecordData MakeRecord(const WZ_FRAME_INFO& r, const SharedBytes& chunk) {
    RecordData d;
    d.valid = r.payload_length != 0;
    // An invalid record's fields and pointers may be left from an earlier frame.
    if (!d.valid) return d;
    d.type = r.frame_type;
    d.subtype = r.frame_subtype;
    d.encoding = r.encoding;
    d.frame_length = r.frame_length;
    d.payload_length = r.payload_length;
    if (IsVideoKey(r)) {
        d.width = r.width;
        d.height = r.height;
        d.frame_rate = r.frame_rate;
        d.interlace_mode = r.interlace_mode;
        d.h264_variant = r.h264_variant;
    }
    if (r.frame_type == WZ_FRAME_AUDIO) {
        d.sample_rate = r.sample_rate;
        d.bits_per_sample = r.bits_per_sample;
        d.channels = r.channels;
    }
    // New-format frames other than key frames carry no date.
    d.has_date = ContainerOf(r) != Container::New || IsVideoKey(r);
    if (d.has_date) {
        d.year = r.year;
        d.month = r.month;
        d.day = r.day;
        d.hour = r.hour;
        d.minute = r.minute;
        d.second = r.second;
        d.timestamp = r.timestamp;
    }
    const auto at = reinterpret_cast<uintptr_t>(r.payload);
    const auto lo = reinterpret_cast<uintptr_t>(chunk->data());
    // Addresses are compared as integers, as the payload may lie in another allocation.
    // Subtracting instead of adding avoids overflow: in a 100-byte chunk a payload at offset 60 is
    // shared up to a length of 40.
    if (at >= lo && at - lo <= chunk->size() && chunk->size() - (at - lo) >= r.payload_length) {
        d.owner = chunk;
        d.payload = r.payload;
    } else {
        auto copy = std::make_shared<std::vector<uint8_t>>(r.payload, r.payload + r.payload_length);
        // The pointer stays good after the move below, which hands over the vector without moving
        // its bytes.
        d.payload = copy->data();
        d.owner = std::move(copy);
    }
    return d;
}

}  // namespace wzpy
