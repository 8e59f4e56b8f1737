// The open() pass: the parser and the key-frame index side by side over the same chunks.
#include "stream_scan.h"

#include <stdexcept>

#include <wzdecode/wzsp.h>

#include "chunk_cursor.h"

namespace wzpy {

namespace {

// Whether the timeline shows a picture before one that came earlier in decode order.
class ReorderCheck {
  public:
    // Drains the pictures the timeline has ready, in display order; last_ carries over between
    // calls, so a step back across two chunks is seen too. Decode numbers 0, 3, 1 mark the stream
    // as reordered at the 1.
    void Take(void* timeline) {
        WZIX_PICTURE p;
        while (WZIX_TimelineNext(timeline, &p) == 1) {
            if (seen_ && p.decode_number < last_) reordered_ = true;
            last_ = p.decode_number;
            seen_ = true;
        }
    }
    bool reordered() const { return reordered_; }

  private:
    uint32_t last_ = 0;
    bool seen_ = false;
    bool reordered_ = false;
};

void Count(const WZ_FRAME_INFO& r, StreamInfo& info) {
    RecordCounts& c = info.counts;
    c.records += 1;
    // A damaged record counts in records and damaged alone, so it never sets the container or the
    // parameters.
    if (r.payload_length == 0) {
        c.damaged += 1;
        return;
    }
    if (!info.recognised) {
        info.recognised = true;
        info.container = ContainerOf(r);
    }
    c.payload_bytes += r.payload_length;
    if (r.frame_type == WZ_FRAME_VIDEO) {
        c.video += 1;
        if (r.frame_subtype == WZ_VIDEO_KEY) {
            c.key += 1;
            // Only a key frame supplies the video parameters, and the first one wins; a later
            // change of size is not recorded here.
            if (!info.video)
                info.video =
                    VideoParams{r.encoding, r.width, r.height, r.frame_rate, r.interlace_mode};
        }
    } else if (r.frame_type == WZ_FRAME_AUDIO) {
        c.audio += 1;
        if (!info.audio)
            info.audio = AudioParams{r.encoding, r.sample_rate, r.channels, r.bits_per_sample};
    } else {
        c.data += 1;
    }
}

}  // namespace

StreamInfo ScanStream(const std::shared_ptr<ByteSource>& source) {
    const ParserHandle parser = NewParser();
    const TimelineHandle timeline = NewTimeline();
    ReorderCheck order;
    StreamInfo info;
    info.index = NewIndex();
    void* const index = info.index.get();
    if (!parser.get() || !timeline.get() || !index) throw std::bad_alloc();
    ChunkCursor cursor(source, 0, kScanChunk);
    bool taken = false;  // some chunk was taken: a format was recognised
    while (cursor.Next()) {
        const auto length = static_cast<uint32_t>(cursor.size());
        // The size and the index take in each chunk, also one the parser refuses below.
        info.bytes += length;
        WZIX_Input(index, cursor.data(), length);
        if (WZSP_InputData(parser.get(), cursor.data(), length) != 0) continue;
        taken = true;
        while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser.get())) {
            Count(*r, info);
            WZIX_TimelineAdd(timeline.get(), r);
        }
        order.Take(timeline.get());
    }
    // Finishing can release pictures held back for ordering, so the timeline is drained once more
    // before the verdict is read.
    WZIX_TimelineFinish(timeline.get());
    order.Take(timeline.get());
    info.reordered = order.reordered();
    // An accepted chunk is enough to count as recognised, even when no undamaged record came out
    // of it.
    info.recognised = info.recognised || taken;
    WZIX_Finish(index);
    const uint32_t count = WZIX_Count(index);
    info.keys.resize(count);
    for (uint32_t slot = 0; slot < count; ++slot) WZIX_Get(index, slot, &info.keys[slot]);
    // A call that does not return 0 leaves its field empty, so an unknown date or duration differs
    // from 0.
    int64_t value = 0;
    if (WZIX_FirstDate(index, &value) == 0) info.first_date_us = value;
    if (WZIX_LastDate(index, &value) == 0) info.last_date_us = value;
    if (WZIX_Duration(index, &value) == 0) info.duration_us = value;
    return info;
}

}  // namespace wzpy
