// Packet times of a stream copy from the library's timeline.
#include "packet_timer.h"

#include <algorithm>

namespace wz::tool {
namespace {
// Queues packets in decode order until the timeline has dated their pictures. Add copies a payload
// and feeds the timeline, Collect matches finished pictures to packets by decode number, and Next
// releases from the front. Finish must follow the last Add, and Next is then called until it
// returns false.
constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr uint32_t kDefaultFrameRate = 25;
}  // namespace

PacketTimer::PacketTimer(const void* index, int32_t slot, int64_t end_us)
    : timeline_(WZIX_TimelineCreate()), index_(index), slot_(slot), end_us_(end_us) {}

PacketTimer::~PacketTimer() {
    if (timeline_) WZIX_TimelineFree(timeline_);
}

bool PacketTimer::Add(const WZ_FRAME_INFO& record, uint64_t offset) {
    if (ended_) return false;
    Pending p;
    const bool leading = leading_.Add(record);
    p.leading = leading;
    // A leading picture keeps its place in decode order (the timeline counts it) but not
    // its bytes.
    if (!p.leading) p.packet.data.assign(record.payload, record.payload + record.payload_length);
    p.packet.key = record.frame_subtype == WZ_VIDEO_KEY;
    p.packet.offset = offset;
    p.fed_at = fed_++;
    pending_.push_back(std::move(p));
    WZIX_TimelineAdd(timeline_, &record);
    Collect();
    return leading;
}

void PacketTimer::AddDamaged(const WZ_FRAME_INFO& record) {
    if (ended_ || record.frame_type != WZ_FRAME_VIDEO || (pending_.empty() && first_pending_ == 0)) return;
    ++fed_;
    WZIX_TimelineAdd(timeline_, &record);
    Collect();
}

void PacketTimer::Finish() {
    if (finished_) return;
    finished_ = true;
    WZIX_TimelineFinish(timeline_);
    Collect();
}

void PacketTimer::Collect() {
    WZIX_PICTURE picture;
    while (WZIX_TimelineNext(timeline_, &picture) == 1) {
        int64_t time = picture.time_us;
        if (index_) WZIX_PictureTime(index_, static_cast<uint32_t>(slot_), picture.number, &time, nullptr);
        if (origin_us_ < 0) origin_us_ = time;
        const int64_t pts = time - origin_us_;
        shown_times_.push_back(pts);
        if (pts > end_us_) passed_end_ = true;
        if (picture.decode_number < first_pending_) continue;
        const uint64_t at = picture.decode_number - first_pending_;
        if (at >= pending_.size()) continue;
        Pending& p = pending_[at];
        p.packet.pts_us = pts;
        p.packet.duration_us =
            kMicrosPerSecond / (picture.frame_rate == 0 ? kDefaultFrameRate : picture.frame_rate);
        p.timed = true;
    }
}

bool PacketTimer::ShownTime(uint64_t k, int64_t* time_us) const {
    if (k < first_shown_ || k - first_shown_ >= shown_times_.size()) return false;
    *time_us = shown_times_[static_cast<size_t>(k - first_shown_)];
    return true;
}

bool PacketTimer::NeededLater() const {
    for (size_t i = 1; i < pending_.size(); ++i) {
        const Pending& p = pending_[i];
        if (p.timed && !p.leading && p.packet.pts_us <= end_us_) return true;
    }
    return false;
}

void PacketTimer::Drop() {
    pending_.pop_front();
    ++first_pending_;
    ++left_out_;
}

bool PacketTimer::Next(TimedPacket* out) {
    while (!pending_.empty() && !ended_) {
        Pending& front = pending_.front();
        // A picture the timeline never shows (it is given every other one by the end, and
        // any within kReleaseHorizon records).
        if (front.leading ||
            (!front.timed && (finished_ || fed_ - front.fed_at > kReleaseHorizon))) {
            Drop();
            continue;
        }
        if (!front.timed) return false;
        if (front.packet.pts_us > end_us_ && !NeededLater()) {
            // Past the end, and no picture at or before it is still to come: the copy is
            // complete. Until the timeline has passed the end such a picture may come.
            if (!passed_end_ && !finished_) return false;
            ended_ = true;
            pending_.clear();
            return false;
        }
        const uint64_t n = written_;
        int64_t dts = 0;
        if (n < depth_) {
            dts = -static_cast<int64_t>(depth_ - n) * front.packet.duration_us;
        } else if (!ShownTime(n - depth_, &dts)) {
            if (!finished_) return false;
            dts = front.packet.pts_us;  // no such picture: the stream ended oddly
        }
        dts = std::min(dts, front.packet.pts_us);
        if (dts <= last_dts_) dts = last_dts_ + 1;
        if (front.packet.pts_us < dts) front.packet.pts_us = dts;
        last_dts_ = dts;
        front.packet.dts_us = dts;
        *out = std::move(front.packet);
        pending_.pop_front();
        ++first_pending_;
        ++written_;
        for (; n >= depth_ && first_shown_ <= n - depth_ && !shown_times_.empty(); ++first_shown_)
            shown_times_.pop_front();
        return true;
    }
    return false;
}

}  // namespace wz::tool
