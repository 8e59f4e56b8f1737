// Video buffer times from the library's timeline.
#include "picture_timer.h"

#include <algorithm>

namespace wz::gst {
namespace {
constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr uint32_t kDefaultFrameRate = 25;
}  // namespace

PictureTimer::PictureTimer() : timeline_(WZIX_TimelineCreate()) {}

PictureTimer::~PictureTimer() {
    Clear();
    if (timeline_) WZIX_TimelineFree(timeline_);
}

void PictureTimer::Clear() {
    for (Pending& p : pending_) gst_buffer_unref(p.picture.buffer);
    pending_.clear();
    unsent_times_.clear();
}

// The index is borrowed and never freed here, so it must outlive its use by Collect. The dropped
// count carries on across restarts; all other state begins again.
void PictureTimer::Restart(const void* index, int32_t slot) {
    Clear();
    if (timeline_) WZIX_TimelineFree(timeline_);
    timeline_ = WZIX_TimelineCreate();
    index_ = index;
    first_slot_ = slot;
    slot_ = -1;
    key_number_ = 0;
    first_pending_ = 0;
    fed_ = 0;
    last_dts_ = 0;
    fed_at_start_ = 0;
    latest_us_ = -1;
    finished_ = false;
    waiting_for_key_ = false;
    restart_key_ = UINT64_MAX;
}

// Takes over the payload's reference even when there is no timeline. The picture is queued before
// its record reaches the timeline, because Collect finds it by its place in the queue.
void PictureTimer::Add(const WZ_FRAME_INFO& record, GstBuffer* payload) {
    if (!timeline_) {
        gst_buffer_unref(payload);
        return;
    }
    Pending p;
    p.picture.buffer = payload;
    p.picture.key = record.frame_subtype == WZ_VIDEO_KEY;
    if (waiting_for_key_ && p.picture.key) {
        waiting_for_key_ = false;
        // The key frame is not queued yet, so its decode number is one past the last: with
        // first_pending_ 7 and 3 pictures waiting, 10.
        restart_key_ = first_pending_ + pending_.size();
    }
    p.unsent = waiting_for_key_;
    p.fed_at = fed_++;
    pending_.push_back(p);
    finished_ = false;
    WZIX_TimelineAdd(timeline_, &record);
    Collect();
}

void PictureTimer::Finish() {
    if (!timeline_ || finished_) return;
    finished_ = true;
    WZIX_TimelineFinish(timeline_);
    Collect();
}

// Matches pictures coming out in display order to a queue kept in decode order.
void PictureTimer::Collect() {
    WZIX_PICTURE picture;
    while (WZIX_TimelineNext(timeline_, &picture) == 1) {
        int64_t time = picture.time_us;
        int64_t date = picture.date_us;
        if (index_) {
            // Key frames are shown in stream order: the n-th one shown is slot first + n.
            if (picture.key) {
                // Pictures shown ahead of the first key frame have no slot yet and keep the
                // timeline's times; leading pictures of a later key frame count from the slot
                // before it.
                slot_ = slot_ < 0 ? first_slot_ : slot_ + 1;
                key_number_ = picture.number;
            }
            if (slot_ >= 0 && static_cast<uint32_t>(slot_) < WZIX_Count(index_))
                WZIX_PictureTime(index_, static_cast<uint32_t>(slot_), picture.number - key_number_,
                                 &time, &date);
        }
        latest_us_ = std::max(latest_us_, time);
        // Already gone from the queue; the unsigned subtraction below would wrap around.
        if (picture.decode_number < first_pending_) continue;
        const uint64_t at = picture.decode_number - first_pending_;
        if (at >= pending_.size()) continue;
        Pending& p = pending_[at];
        if (p.timed || p.unsent) continue;
        // With restart key 20, pictures 21 and 22 shown before it are marked unsent; once 20 is
        // shown the mark is cleared and 23 gets its times.
        if (picture.decode_number == restart_key_) {
            restart_key_ = UINT64_MAX;
        } else if (restart_key_ != UINT64_MAX && picture.decode_number > restart_key_) {
            p.unsent = true;  // a leading picture of the key frame after damage
            continue;
        }
        p.picture.pts_us = time;
        p.picture.date_us = date;
        p.picture.duration_us =
            kMicrosPerSecond / (picture.frame_rate == 0 ? kDefaultFrameRate : picture.frame_rate);
        p.timed = true;
        unsent_times_.insert(time);
    }
}

// Only the front may leave, so an untimed picture holds back timed ones behind it until it is
// shown or given up.
bool PictureTimer::Next(TimedPicture* out) {
    while (!pending_.empty()) {
        Pending& front = pending_.front();
        if (front.unsent) {
            gst_buffer_unref(front.picture.buffer);
            pending_.pop_front();
            ++first_pending_;
            ++dropped_;
            continue;
        }
        if (!front.timed) {
            // Until input finishes, a picture with fed_at 0 waits while fed_ is at most 40 and is
            // dropped at 41.
            if (!finished_ && fed_ - front.fed_at <= kReleaseHorizon) return false;
            gst_buffer_unref(front.picture.buffer);  // never on the timeline
            pending_.pop_front();
            ++first_pending_;
            ++dropped_;
            continue;
        }
        // Every later picture shown before this one is timed already (display order). The
        // pictures up to the earliest shown one share its time as their bound; they take
        // decoding times a step apart below it, so that decoding times always grow (parsers
        // take a repeated decoding time for a missing one).
        const int64_t earliest = *unsent_times_.begin();
        size_t ahead = 0;
        while (ahead < pending_.size() && !(pending_[ahead].timed && pending_[ahead].picture.pts_us == earliest))
            ++ahead;
        // At 25 frames a second the step is 40000 / 41 = 975. With a P shown at 120000 queued just
        // before a B shown at 40000, ahead is 1 and the P decodes at 39025.
        const int64_t step = front.picture.duration_us / static_cast<int64_t>(kReleaseHorizon + 1);
        int64_t dts = earliest - static_cast<int64_t>(ahead) * step;
        if (dts <= last_dts_ && fed_at_start_ != front.fed_at) dts = last_dts_ + 1;
        // The cap comes last, so the presentation time wins over a raised decoding time.
        front.picture.dts_us = std::min(std::max<int64_t>(dts, 0), front.picture.pts_us);
        last_dts_ = front.picture.dts_us;
        fed_at_start_ = UINT64_MAX;
        // Erases a single entry by iterator, since erasing by value would also remove equal times
        // of pictures still waiting.
        unsent_times_.erase(unsent_times_.find(front.picture.pts_us));
        *out = front.picture;
        pending_.pop_front();
        ++first_pending_;
        return true;
    }
    return false;
}

}  // namespace wz::gst
