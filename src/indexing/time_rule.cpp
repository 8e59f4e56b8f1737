#include "indexing/time_rule.h"

namespace wz::indexing {

bool TimeRule::Assign(const DecodedPicture& picture, WZIX_PICTURE* out) {
    if (!started_) {
        if (!picture.key) return false;
        started_ = true;
        key_time_ = 0;
        key_date_ = picture.header_date_us;
        key_number_ = next_number_;
        rate_ = picture.frame_rate;
    } else if (picture.key) {
        const int64_t counted = PictureSpan(next_number_ - key_number_, rate_);
        int64_t time = key_time_ + counted;
        int64_t date = key_date_ + counted;
        const int64_t header = picture.header_date_us;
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
    const uint32_t number = next_number_++;
    const int64_t offset = PictureSpan(number - key_number_, rate_);
    out->time_us = key_time_ + offset;
    out->date_us = key_date_ + offset;
    out->number = number;
    out->decode_number = picture.decode_number;
    out->key = picture.key ? 1 : 0;
    out->frame_rate = rate_;
    return true;
}

}  // namespace wz::indexing
