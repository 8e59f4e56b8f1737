// Gives pictures in display order their presentation time and wall-clock date: counted at
// the frame rate from the first key frame, re-anchored at a key frame whose header date is
// two seconds or more ahead of the counted date (a pause in the recording: time and date
// jump) or behind its whole second (the clock set back: the date follows, time goes on).
#pragma once

#include <cstdint>

#include <wzdecode/wzindex.h>

#include "indexing/picture_order.h"

namespace wz::indexing {

inline constexpr int64_t kMicrosPerSecond = 1'000'000;
// How far a key frame's date must run ahead of the counted date to count as a gap.
inline constexpr int64_t kGapMicros = 2 * kMicrosPerSecond;

// distance pictures at rate frames per second, in microseconds, rounded down.
inline int64_t PictureSpan(uint32_t distance, uint32_t rate) {
    return int64_t{distance} * kMicrosPerSecond / rate;
}

class TimeRule {
  public:
    // False for a picture before the first key frame (it is not on the timeline).
    bool Assign(const DecodedPicture& picture, WZIX_PICTURE* out);
    // The same step without an output: the picture is counted (and kept as the last).
    bool Advance(const DecodedPicture& picture);
    // Advance for a picture other than a key frame, which needs nothing but its decode
    // number: inline, for the pictures the index counts without reading them.
    void Count(uint32_t decode_number) {
        if (started_) Step(decode_number, false);
    }
    // The last picture counted; false when none was.
    bool Last(WZIX_PICTURE* out) const;
    void Reset() { *this = TimeRule(); }

  private:
    void Fill(WZIX_PICTURE* out) const;  // the last picture counted
    // Counts one picture after the anchor is settled: it becomes the last, the span moves on.
    void Step(uint32_t decode_number, bool key) {
        ++next_number_;
        last_span_ = span_;
        last_decode_number_ = decode_number;
        last_key_ = key;
        // On to the next picture: one more picture span, the remainder carried.
        span_ += step_;
        span_rest_ += step_rest_;
        if (span_rest_ >= rate_) {
            ++span_;
            span_rest_ -= rate_;
        }
    }

    int64_t last_span_ = 0;  // of the last picture counted, from its key frame
    uint32_t last_decode_number_ = 0;
    bool last_key_ = false;
    bool started_ = false;
    int64_t key_time_ = 0;  // of the last key frame in display order
    int64_t key_date_ = 0;
    uint32_t key_number_ = 0;
    uint32_t rate_ = 25;
    uint32_t next_number_ = 0;
    // PictureSpan(next_number_ - key_number_, rate_) kept as quotient and remainder, so that
    // each picture costs an addition instead of a division.
    int64_t span_ = 0;
    uint32_t span_rest_ = 0;
    uint32_t step_ = 40'000;  // one picture at rate_: quotient and remainder of 1 s / rate_
    uint32_t step_rest_ = 0;
};

}  // namespace wz::indexing
