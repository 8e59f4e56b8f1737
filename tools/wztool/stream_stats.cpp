// The figures of probe --stats, record by record.
#include "stream_stats.h"

namespace wz::tool {
namespace {
constexpr uint32_t kDefaultFrameRate = 25;
constexpr uint32_t kMaxFrameRate = 100;
}  // namespace

StatsCollector::StatsCollector() = default;
StatsCollector::~StatsCollector() = default;

void StatsCollector::ClassifyPending(bool next_known, uint64_t next_offset) {
    if (!pending_) return;
    pending_ = false;
    // The announced end is computed from the offset, so it proves a gap only when that offset is
    // exact. A P frame at 1000 with length 200 ends at 1200: a next frame at 1201 makes it a gap,
    // one at 1200 or 1210 makes it damaged.
    const bool gap = pending_nonkey_video_ && pending_spot_.exact && next_known &&
                     next_offset == pending_end_ + 1;
    pending_spot_.next = next_offset;
    (gap ? stats_.gaps : stats_.damaged).push_back(pending_spot_);
}

void StatsCollector::Add(const RecordVisit& visit) {
    const WZ_FRAME_INFO& r = visit.record;
    // Must run before this record can overwrite the pending one; its offset is what settles the
    // previous record's cause.
    ClassifyPending(true, visit.offset);
    records_ = visit.index + 1;
    Count(r, stats_.counts);
    span_.Add(r);
    if (r.payload_length == 0) {
        pending_ = true;
        pending_nonkey_video_ = r.frame_type == WZ_FRAME_VIDEO &&
                                (r.frame_subtype == WZ_VIDEO_P || r.frame_subtype == WZ_VIDEO_B);
        pending_spot_ = FileSpot{visit.index, visit.offset, visit.offset_exact, 0};
        pending_end_ = visit.offset + r.frame_length;
        return;
    }
    if (r.frame_type != WZ_FRAME_VIDEO) return;
    if (r.frame_subtype == WZ_VIDEO_KEY) {
        const uint32_t announced =
            (r.frame_rate == 0 || r.frame_rate > kMaxFrameRate) ? kDefaultFrameRate : r.frame_rate;
        // A new rate drops the partly filled window, and this key frame becomes the first picture
        // of the next one.
        if (announced != frame_rate_) {
            frame_rate_ = announced;
            window_frames_ = 0;
            window_bytes_ = 0;
        }
    } else if (r.frame_subtype != WZ_VIDEO_P) {
        return;
    }
    window_frames_ += 1;
    window_bytes_ += r.payload_length;
    if (window_frames_ >= frame_rate_) {
        // At 25 frames per second, 25 pictures of 20,000 bytes give 4,000,000. A window still
        // short of its count when the stream ends is never added.
        stats_.bit_rates.push_back(window_bytes_ * 8u);
        window_frames_ = 0;
        window_bytes_ = 0;
    }
}

void StatsCollector::SetTail(const InputTail& tail) {
    if (tail.bytes == 0 || !tail.starts_frame) return;
    // The cut frame takes the index after the last record: 10 when records 0 to 9 were visited.
    stats_.cut = FileSpot{records_, tail.offset, true, tail.offset + tail.bytes};
}

StreamStats StatsCollector::Finish(uint64_t file_size) {
    // No frame follows the last record, so passing false files it as damaged even if the file
    // happens to end one byte after its announced end.
    ClassifyPending(false, file_size);
    span_.Finish();
    stats_.pictures = span_.pictures();
    stats_.key_frames = span_.key_frames();
    stats_.first_date_us = span_.first_date_us();
    stats_.last_date_us = span_.last_date_us();
    stats_.duration_us = span_.duration_us();
    stats_.end_date_us = span_.end_date_us();
    TakeSpan(span_, stats_.counts);
    return stats_;
}

}  // namespace wz::tool
