/*
 * Pairs two queues that advance separately. AddRecord feeds the timeline, and Collect turns what
 * it gives into places in ready_; Picture and NoPicture count what the instance did. Next joins
 * the two in display order, dropping the entries whose decode number is in not_shown_, so those
 * numbers must match between AddRecord and NoPicture.
 */
#include "places/delivered_places.h"

namespace wz::places {

DeliveredPlaces::DeliveredPlaces(uint32_t first_slot)
    : timeline_(WZIX_TimelineCreate()), next_slot_(first_slot) {}

std::optional<uint32_t> DeliveredPlaces::AddRecord(const WZ_FRAME_INFO& record) {
    if (timeline_) {
        WZIX_TimelineAdd(timeline_.get(), &record);
        Collect();
    }
    if (record.payload_length == 0) {
        // Damage before the first key frame's record does not count as a restart.
        restart_pending_ = seen_record_key_;
        return std::nullopt;
    }
    if (record.frame_type != WZ_FRAME_VIDEO) return std::nullopt;
    if (record.frame_subtype == WZ_VIDEO_KEY) {
        if (restart_pending_) {
            restart_key_ = video_records_;
            restart_key_placed_ = false;
        }
        restart_pending_ = false;
        seen_record_key_ = true;
    }
    return video_records_++;
}

void DeliveredPlaces::NoPicture(std::optional<uint32_t> video) {
    // Before the first picture a decoder that reorders is still filling up: what it holds
    // comes out later; so is one restarted at a key frame.
    if (video && restart_key_ && *video == *restart_key_) filling_ = true;
    if (filling_) return;
    if (video && delivered_ != 0) not_shown_.insert(*video);
}

void DeliveredPlaces::Finish() {
    if (timeline_) {
        WZIX_TimelineFinish(timeline_.get());
        Collect();
    }
    finished_ = true;
}

void DeliveredPlaces::Collect() {
    WZIX_PICTURE p;
    while (WZIX_TimelineNext(timeline_.get(), &p) == 1) {
        if (p.key) {
            key_slot_ = next_slot_++;
            key_number_ = p.number;
            seen_key_ = true;
        }
        // With a restart at decode number 10, pictures 11 and 12 coming out before 10 are dropped,
        // while 9 is kept. Once 10 has come out, later numbers pass.
        if (restart_key_ && !restart_key_placed_) {
            if (p.decode_number == *restart_key_) {
                restart_key_placed_ = true;
            } else if (p.decode_number > *restart_key_) {
                continue;  // a leading picture of the key frame restarted at
            }
        }
        if (seen_key_) ready_.push_back(Ready{Place{key_slot_, p.number - key_number_}, p.decode_number});
    }
}

bool DeliveredPlaces::Next(std::optional<Place>* place) {
    if (placed_ == delivered_) return false;
    while (!ready_.empty() && not_shown_.erase(ready_.front().decode_number) != 0) ready_.pop_front();
    // Before Finish an empty queue means waiting; afterwards the picture is counted with a null
    // place.
    if (ready_.empty() && !finished_) return false;
    place->reset();
    if (!ready_.empty()) {
        *place = ready_.front().place;
        ready_.pop_front();
    }
    ++placed_;
    return true;
}

}  // namespace wz::places
