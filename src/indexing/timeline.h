// The timeline of a stream: parser records in stream order in, pictures with their time and
// date in display order out. Shared by the key-frame index and the exported timeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

#include "indexing/picture_order.h"
#include "indexing/sequence_gap.h"
#include "indexing/time_rule.h"

namespace wz::indexing {

struct TimedPicture {
    WZIX_PICTURE timed;
    DecodedPicture source;
};

// The frame rate a key frame of rate 0 is taken to have: the playback engine's own start
// value.
inline constexpr uint32_t kDefaultFrameRate = 25;

class Timeline {
  public:
    // Any record may be given; only valid video records count. offset is where the
    // record's frame starts in the stream (kept for the index).
    void Add(const WZ_FRAME_INFO& record, uint64_t offset = 0) {
        if (record.frame_type != WZ_FRAME_VIDEO) return;
        if (record.payload_length == 0) {
            AddDamagedRecord(record.frame_subtype == WZ_VIDEO_B);
            return;
        }
        b_frames_named_ = b_frames_named_ || record.frame_subtype == WZ_VIDEO_B;
        if (seen_key_) {
            PlaceDamagedRun(gap_.Missing(
                record, static_cast<uint32_t>(damaged_run_.size()) + damaged_placed_));
        } else {
            gap_.Missing(record, 0);
        }
        // Keys only, most pictures are just counted: inline, with nothing built for them.
        if (record.frame_subtype != WZ_VIDEO_KEY && seen_key_ &&
            order_.Counted(EncodingByte(record.encoding))) {
            const uint32_t decode_number = decode_number_++;
            if (order_.holds_any()) {
                order_.Flush();
                TakeReleased();
            }
            if (EncodingByte(record.encoding) == WZ_VIDEO_MPEG4)
                order_.CountMpeg4(record.payload, record.payload_length, key_rate_);
            rule_.Count(decode_number);  // counted, never handed out
            return;
        }
        AddPicture(record, offset);
    }
    void Finish();
    void Reset();  // keeps the keys-only setting
    // See PictureOrder::SetKeysOnly: only key frames' times, and the count, are exact, and
    // pictures of a settled group are counted without being handed out.
    void SetKeysOnly(bool on) { order_.SetKeysOnly(on); }
    // The last picture counted in display order; false when none was.
    bool LastPicture(WZIX_PICTURE* out) const { return rule_.Last(out); }

    // Pictures ready in display order; Pop takes the oldest, false when none is left.
    bool Pop(TimedPicture* out);
    bool HasReady() const { return head_ < ready_.size(); }
    // Hands every ready picture to take, oldest first, and forgets them.
    template <class Take>
    void TakeAll(Take&& take) {
        for (size_t i = head_; i < ready_.size(); ++i) take(ready_[i]);
        ready_.clear();
        head_ = 0;
    }

  private:
    static uint8_t EncodingByte(uint32_t encoding) {
        return static_cast<uint8_t>(encoding < 0xFF ? encoding : 0xFF);
    }
    void AddPicture(const WZ_FRAME_INFO& record, uint64_t offset);
    // An invalid record whose header said it is a video frame: it held a picture's slot,
    // which is counted (the pictures around it keep their places) but never handed out.
    void AddDamaged(bool b_frame);
    // The kind an invalid or lost frame is taken to have. Where headers name B frames their
    // word holds; where they never do but the payloads show B frames (a format without a B
    // kind), the group's pattern decides: a B frame while the run of B frames since the last
    // reference is shorter than the longest run read so far, else a reference.
    bool DamagedKind(bool header_b, bool otherwise);
    void NoteKind(bool b);
    // Invalid video records wait for the next valid one, whose sequence number tells how
    // many frames were lost between them without a record, so that those take their places
    // among the invalid ones (see PlaceDamagedRun).
    void AddDamagedRecord(bool b_frame);
    void PlaceDamagedRun(uint32_t lost);
    void TakeReleased();

    PictureOrder order_;
    TimeRule rule_;
    std::vector<TimedPicture> ready_;
    size_t head_ = 0;  // first of ready_ not yet popped
    uint32_t decode_number_ = 0;
    bool seen_key_ = false;
    uint32_t key_rate_ = kDefaultFrameRate;
    uint8_t key_encoding_ = 0;
    SequenceGap gap_;
    std::vector<bool> damaged_run_;  // kinds (B frame or not) of the invalid records waiting
    bool b_frames_named_ = false;    // a valid video record's header said B frame
    uint32_t damaged_placed_ = 0;    // H.264: invalid records since the last valid one
    uint32_t b_run_ = 0;           // B frames (read or taken) since the last reference
    uint32_t longest_b_run_ = 0;   // the longest such run read from payloads
    uint16_t key_width_ = 0;
    uint16_t key_height_ = 0;
};

}  // namespace wz::indexing
