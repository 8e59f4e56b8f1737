#include "indexing/timeline.h"

#include <algorithm>

namespace wz::indexing {
namespace {

uint16_t Clamp16(uint32_t v) {
    return static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF));
}

}  // namespace

void Timeline::AddPicture(const WZ_FRAME_INFO& record, uint64_t offset) {
    const bool key = record.frame_subtype == WZ_VIDEO_KEY;
    const uint32_t decode_number = decode_number_++;
    if (key) {
        seen_key_ = true;
        // Rates are one byte in every format: the index stores them so.
        key_rate_ = record.frame_rate == 0 ? kDefaultFrameRate
                                           : std::min<uint32_t>(record.frame_rate, 255);
        key_width_ = Clamp16(record.width);
        key_height_ = Clamp16(record.height);
        key_encoding_ = EncodingByte(record.encoding);
    }
    if (!seen_key_) return;  // never shown: nothing to decode it from
    DecodedPicture picture;
    picture.offset = offset;
    picture.header_date_us = int64_t{record.timestamp} * kMicrosPerSecond;
    picture.decode_number = decode_number;
    picture.frame_rate = key_rate_;
    picture.width = key_width_;
    picture.height = key_height_;
    picture.encoding = EncodingByte(record.encoding);
    picture.key = key;
    order_.Add(picture, record.payload, record.payload_length);
    if (key) {
        b_run_ = 0;
    } else if (order_.last_read_b() >= 0) {
        NoteKind(order_.last_read_b() == 1);
        if (b_run_ > longest_b_run_) longest_b_run_ = b_run_;
    }
    TakeReleased();
}

void Timeline::NoteKind(bool b) {
    b_run_ = b ? b_run_ + 1 : 0;
}

bool Timeline::DamagedKind(bool header_b, bool otherwise) {
    bool b = otherwise;
    if (header_b) {
        b = true;
    } else if (!b_frames_named_ && longest_b_run_ > 0) {
        b = b_run_ < longest_b_run_;
    }
    NoteKind(b);
    return b;
}

void Timeline::AddDamaged(bool b_frame) {
    if (!seen_key_) return;
    // Not a valid record: decode numbers go on as they were. A damaged key frame cannot
    // start a group (its size and rate are not to be trusted): it is a slot like any other.
    const uint32_t decode_number = decode_number_;
    if (order_.Counted(key_encoding_)) {
        if (order_.holds_any()) {
            order_.Flush();
            TakeReleased();
        }
        rule_.Count(decode_number);
        return;
    }
    DecodedPicture picture;
    picture.decode_number = decode_number;
    picture.frame_rate = key_rate_;
    picture.width = key_width_;
    picture.height = key_height_;
    picture.encoding = key_encoding_;
    picture.damaged = true;
    picture.b = b_frame;
    order_.Add(picture, nullptr, 0);
    TakeReleased();
}

void Timeline::AddDamagedRecord(bool b_frame) {
    if (!seen_key_) return;
    // H.264 places a damaged picture by its kind alone (PictureOrder): at once.
    if (key_encoding_ == WZ_VIDEO_H264) {
        AddDamaged(DamagedKind(b_frame, b_frame));
        ++damaged_placed_;
        return;
    }
    // A run too long to hold is placed as it comes.
    constexpr size_t kLongestRun = 1024;
    if (damaged_run_.size() >= kLongestRun) PlaceDamagedRun(0);
    damaged_run_.push_back(b_frame);
}

void Timeline::PlaceDamagedRun(uint32_t lost) {
    // Frames lost without a trace; what they were is not known: taken as B frames in a
    // stream whose headers have named B frames (their most frequent kind there), as
    // references in any other (an MPEG-4 reference held back stays before them). They lie before
    // the frame the sequence check rejected: the run's second record when the frame before
    // them was rejected too (its end damaged), else its first. MPEG-4 slots go by these kinds
    // only where the VOP times around them cannot place them (PictureOrder::AddDamagedMpeg4).
    const size_t lost_at = damaged_run_.size() >= 2 ? 1 : 0;
    const bool lost_b = key_encoding_ == WZ_VIDEO_H264 || b_frames_named_;
    for (size_t i = 0; i <= damaged_run_.size(); ++i) {
        if (i == lost_at)
            for (; lost > 0; --lost) AddDamaged(DamagedKind(false, lost_b));
        if (i < damaged_run_.size()) AddDamaged(DamagedKind(damaged_run_[i], damaged_run_[i]));
    }
    damaged_run_.clear();
    damaged_placed_ = 0;
}

void Timeline::Finish() {
    PlaceDamagedRun(0);
    order_.Flush();
    TakeReleased();
}

void Timeline::Reset() {
    order_.Reset();
    rule_.Reset();
    ready_.clear();
    head_ = 0;
    decode_number_ = 0;
    seen_key_ = false;
    key_rate_ = kDefaultFrameRate;
    key_encoding_ = 0;
    gap_.Reset();
    damaged_run_.clear();
    damaged_placed_ = 0;
    b_frames_named_ = false;
    b_run_ = longest_b_run_ = 0;
    key_width_ = key_height_ = 0;
}

void Timeline::TakeReleased() {
    std::vector<DecodedPicture>& released = order_.released();
    if (released.empty()) return;
    if (head_ == ready_.size()) {
        ready_.clear();
        head_ = 0;
    }
    for (const DecodedPicture& picture : released) {
        if (picture.damaged) {
            rule_.Advance(picture);
            continue;
        }
        TimedPicture& out = ready_.emplace_back();
        if (rule_.Assign(picture, &out.timed)) {
            out.source = picture;
        } else {
            ready_.pop_back();  // before the first key frame: not on the timeline
        }
    }
    released.clear();
}

bool Timeline::Pop(TimedPicture* out) {
    if (head_ >= ready_.size()) return false;
    *out = ready_[head_++];
    // Emptying the drained queue keeps popped entries from piling up.
    if (head_ == ready_.size()) {
        ready_.clear();
        head_ = 0;
    }
    return true;
}

}  // namespace wz::indexing
