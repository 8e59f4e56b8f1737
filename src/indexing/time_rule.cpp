/*
 * Counts pictures in display order and derives each one's time and date from the last key frame
 * plus a running span. Advance moves that anchor at a key frame, then Step records the picture and
 * moves the span on. Fill only reads what Step recorded, so it runs after a successful Advance or
 * once counting has started.
 */
#include "indexing/time_rule.h"

namespace wz::indexing {

bool TimeRule::Assign(const DecodedPicture& picture, WZIX_PICTURE* out) {
    if (!Advance(picture)) return false;
    Fill(out);
    return true;
}

bool TimeRule::Last(WZIX_PICTURE* out) const {
    if (!started_) return false;
    Fill(out);
    return true;
}

void TimeRule::Fill(WZIX_PICTURE* out) const {
    out->time_us = key_time_ + last_span_;
    out->date_us = key_date_ + last_span_;
    out->number = next_number_ - 1;
    out->decode_number = last_decode_number_;
    out->key = last_key_ ? 1 : 0;
    out->frame_rate = rate_;
}

bool TimeRule::Advance(const DecodedPicture& picture) {
    if (!started_) {
        if (!picture.key) return false;
        started_ = true;
        key_time_ = 0;
        key_date_ = picture.header_date_us;
        key_number_ = next_number_;
        rate_ = picture.frame_rate;
    } else if (picture.key) {
        const int64_t counted = span_;  // PictureSpan(next_number_ - key_number_, rate_)
        int64_t time = key_time_ + counted;
        int64_t date = key_date_ + counted;
        const int64_t header = picture.header_date_us;
        // With a counted date of 10.96 s, a header of 13 s moves time and date on by 2.04 s, 9 s
        // resets the date alone, and 10 s changes nothing.
        if (header >= date + kGapMicros) {
            time += header - date;
            date = header;
        } else if (header / kMicrosPerSecond < date / kMicrosPerSecond) {
            date = header;
        }
        key_time_ = time;
        key_date_ = date;
        key_number_ = next_number_;
        rate_ = picture.frame_rate;
    }
    if (picture.key) {
        span_ = 0;
        span_rest_ = 0;
        // rate_ must not be 0 here; Timeline passes 1 to 255.
        step_ = static_cast<uint32_t>(kMicrosPerSecond / rate_);
        step_rest_ = static_cast<uint32_t>(kMicrosPerSecond % rate_);
    }
    Step(picture.decode_number, picture.key);
    return true;
}

}  // namespace wz::indexing
