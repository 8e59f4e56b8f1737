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

PacketTimer::PacketTimer(const void* index, int32_t slot)
    : timeline_(WZIX_TimelineCreate()), index_(index), slot_(slot) {}

PacketTimer::~PacketTimer() {
    if (timeline_) WZIX_TimelineFree(timeline_);
}

void PacketTimer::Add(const WZ_FRAME_INFO& record, uint64_t offset) {
    Pending p;
    p.packet.data.assign(record.payload, record.payload + record.payload_length);
    p.packet.key = record.frame_subtype == WZ_VIDEO_KEY;
    p.packet.offset = offset;
    pending_.push_back(std::move(p));
    ++added_;
    // The packet is queued first, so Collect can find it if its picture comes out at once.
    WZIX_TimelineAdd(timeline_, &record);
    Collect();
}

void PacketTimer::Finish() {
    if (finished_) return;
    finished_ = true;
    WZIX_TimelineFinish(timeline_);
    Collect();
    // A record the timeline gave no picture for keeps its place one picture on.
    int64_t last = 0, duration = kMicrosPerSecond / kDefaultFrameRate;
    for (Pending& p : pending_) {
        if (p.timed) {
            last = p.packet.pts_us;
            duration = p.packet.duration_us;
            continue;
        }
        p.packet.pts_us = last += duration;
        p.packet.duration_us = duration;
        p.timed = true;
    }
}

void PacketTimer::Collect() {
    WZIX_PICTURE picture;
    while (WZIX_TimelineNext(timeline_, &picture) == 1) {
        int64_t time = picture.time_us;
        if (index_) WZIX_PictureTime(index_, static_cast<uint32_t>(slot_), picture.number, &time, nullptr);
        // A negative origin means unset; the first picture collected becomes time 0.
        if (origin_us_ < 0) origin_us_ = time;
        const int64_t pts = time - origin_us_;
        display_times_[picture.number] = pts;
        // The display time is stored before this check because a later packet may need it for
        // decoding.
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

bool PacketTimer::TimeOf(uint32_t display_number, int64_t* time_us) const {
    const auto it = display_times_.find(display_number);
    if (it == display_times_.end()) return false;
    *time_us = it->second;
    return true;
}

bool PacketTimer::Next(TimedPacket* out) {
    if (pending_.empty() || !pending_.front().timed) return false;
    Pending& front = pending_.front();
    const uint64_t n = first_pending_;
    int64_t dts = 0;
    // At 25 fps packets 0 and 1 get -80000 and -40000; packet 2 takes picture 0's time.
    if (n < depth_) {
        dts = -static_cast<int64_t>(depth_ - n) * front.packet.duration_us;
    } else if (!TimeOf(static_cast<uint32_t>(n - depth_), &dts)) {
        // Until Finish, the missing time may still arrive, so the packet waits.
        if (!finished_) return false;
        dts = front.packet.pts_us;  // no such picture: the stream ended oddly
    }
    dts = std::min(dts, front.packet.pts_us);
    // Rising order outranks the cap above: if both the last decoding time and this presentation
    // time are 40000, both become 40001.
    if (dts <= last_dts_) dts = last_dts_ + 1;
    if (front.packet.pts_us < dts) front.packet.pts_us = dts;
    last_dts_ = dts;
    front.packet.dts_us = dts;
    *out = std::move(front.packet);
    pending_.pop_front();
    ++first_pending_;
    // Later packets look up higher numbers only: after packet 5, times up to picture 3 can go.
    if (n >= depth_) display_times_.erase(display_times_.begin(), display_times_.upper_bound(static_cast<uint32_t>(n - depth_)));
    return true;
}

}  // namespace wz::tool
