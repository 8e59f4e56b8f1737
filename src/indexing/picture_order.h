// Puts pictures from decode order into display order by the codec's own picture order:
// H.264 by picture order count, MPEG-4 Part 2 by holding each reference VOP back until the
// B-VOPs that follow it in decode order have been shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <wzdecode/wzsp.h>

#include "indexing/h264_picture_order.h"
#include "indexing/mpeg4_vop_clock.h"

namespace wz::indexing {

// One valid video record, as the timeline and the index need it.
struct DecodedPicture {
    uint64_t offset = 0;          // of the frame's first byte in the stream
    int64_t header_date_us = 0;   // the record's date (key frames)
    uint32_t decode_number = 0;   // among the valid video records fed
    uint32_t frame_rate = 25;     // of its key frame
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t encoding = 0;
    bool key = false;
    bool damaged = false;  // an invalid record's slot: counted, never shown
    bool b = false;        // damaged: its header said B frame (its payload cannot say)
};

class PictureOrder {
  public:
    // Keys only: the display places of key frames (and the number of pictures) must be
    // right, those of other pictures need not. Once a group's order around its key frame is
    // settled (H.264: an IDR key frame, before which every earlier picture is shown;
    // MPEG-4: the first reference after the key frame), the rest of the group is taken in
    // decode order without reading its pictures. The key-frame index builds so.
    void SetKeysOnly(bool on) { keys_only_ = on; }
    // Keys only: whether a picture other than a key frame, of this encoding, needs no reading
    // and no place of its own: the group's order is settled, or the pictures held so far are
    // in decode order (H.264 whose order count is not read, an encoding not reordered), where
    // Add would release it at once behind them. The caller then flushes what is held and just
    // counts it; outside keys-only mode, never.
    bool Counted(uint8_t encoding) const {
        if (!keys_only_ || encoding != encoding_) return false;
        if (settled_) return true;
        if (encoding_ == WZ_VIDEO_H264) return !h264_.OrderNeedsSlices();
        return encoding_ != WZ_VIDEO_MPEG4;
    }
    bool holds_any() const {
        return !held_.empty() || !waiting_.empty() || !waiting_slots_.empty();
    }
    // Keys only: a valid MPEG-4 picture the caller counts without adding it (see Counted).
    // Its VOP's time is still read, so that the VOP clock and the time last shown stay what
    // they are when every picture is added.
    void CountMpeg4(const uint8_t* payload, size_t size, uint32_t frame_rate);


    // Pictures that become ready (in display order) are appended to released().
    void Add(const DecodedPicture& picture, const uint8_t* payload, size_t size);
    // End of input: every held picture is released.
    void Flush();
    void Reset();

    std::vector<DecodedPicture>& released() { return released_; }
    // What the last valid picture added was read to be: 1 a B picture (shown before a
    // reference decoded earlier), 0 a reference, -1 not read (keys only, or unreadable).
    int last_read_b() const { return last_read_b_; }

    static constexpr int64_t kInvalidCount = INT64_MIN;

    // A picture held back until its place in display order is certain.
    struct Held {
        DecodedPicture picture;
        int64_t epoch;  // H.264: IDR periods counted; the order count starts afresh in each
        int64_t poc;    // the place in display order (an IDR picture's: first of its period)
        // H.264: the order count the picture carries, kInvalidCount for a damaged one.
        int64_t count = kInvalidCount;
        // Display order: by epoch, then order count, then decode order.
        bool ShownBefore(const Held& other) const {
            if (epoch != other.epoch) return epoch < other.epoch;
            if (poc != other.poc) return poc < other.poc;
            return picture.decode_number < other.picture.decode_number;
        }
    };

  private:
    void AddH264(const DecodedPicture& picture, const uint8_t* payload, size_t size);
    void AddMpeg4(const DecodedPicture& picture, const uint8_t* payload, size_t size);
    void AddDamaged(const DecodedPicture& picture);
    // H.264: holds a picture for reordering; the first shown leaves once too many are held.
    void Hold(const Held& held);
    // H.264: a held picture goes out in display order, behind the damaged slots waiting
    // for the gap it closes.
    void Release(const Held& held);
    // H.264: damaged slots waiting for a gap go out (the period ends, or they waited
    // longer than any reorder).
    void ReleaseWaitingSlots();
    // H.264: the step between the order counts of pictures shown one after the other is the
    // smallest difference between counts of one period (the pictures held tell it before
    // any is shown).
    void LearnCountStep(int64_t count);
    void PlaceDamagedReferences(int64_t poc);
    // H.264: a key frame of the current period with an order count at or after poc is held.
    bool HoldsKeyNotBefore(int64_t poc) const;

    // MPEG-4: a damaged or lost frame's slot is placed by the VOP times of the valid pictures
    // around it: it waits, and is shown right before the first valid picture whose time lies
    // more than a frame period after the picture shown before it (as many as the gap holds).
    // Slots no gap claims are shown before the next key frame, or at the end.
    struct WaitingSlot {
        DecodedPicture picture;
        uint32_t key_serial;  // key frames added before it
    };
    void AddDamagedMpeg4(const DecodedPicture& picture);
    // Where the VOP times cannot place a slot: by the kind its header gave, at once (a B-VOP
    // is shown before the reference held back, any other VOP is a reference itself).
    void PlaceMpeg4ByKind(const DecodedPicture& picture);
    void PlaceWaitingByKind();
    // Shows a picture: first the slots its VOP time's gap claims, before a key frame those
    // that came before it in decode order.
    void ReleaseMpeg4(const DecodedPicture& picture, std::optional<int64_t> ticks,
                      uint32_t key_serial);
    void ReleaseWaiting(size_t count);
    void FlushMpeg4Reference();  // shows the reference held back, if any

    H264PictureOrder h264_;
    // H.264: a heap whose top is shown first; MPEG-4: the reference held back.
    std::vector<Held> held_;
    std::vector<DecodedPicture> released_;
    int64_t epoch_ = 0;
    int64_t latest_poc_ = INT64_MIN;  // H.264: the largest order count of the period so far
    // H.264: damaged references, shown before the next picture shown after all so far.
    std::vector<DecodedPicture> damaged_references_;
    // H.264, once the step of the order count between pictures is known: damaged slots
    // (invalid records, frames lost without one), whatever their kind. The pictures held
    // carry their order counts: a slot is shown where the counts of the pictures around it
    // leave a gap of a whole step, so the pictures after it keep their places whatever
    // kind the lost frame was. Decode order.
    std::vector<DecodedPicture> waiting_slots_;
    int64_t count_step_ = 0;               // smallest count difference between pictures shown
    int64_t released_count_ = kInvalidCount;  // of the last picture shown, in released_epoch_
    int64_t released_epoch_ = -1;
    uint8_t encoding_ = 0;  // of the pictures held
    bool keys_only_ = false;
    bool settled_ = false;  // keys only: the rest of the group needs no reading
    // MPEG-4 (see AddDamagedMpeg4). held_ holds at most one reference: its time and the key
    // frames added up to it.
    Mpeg4VopClock vop_clock_;
    std::vector<WaitingSlot> waiting_;  // oldest first
    std::optional<int64_t> held_ticks_;
    uint32_t held_key_serial_ = 0;
    uint32_t key_serial_ = 0;              // key frames added
    std::optional<int64_t> shown_ticks_;   // of the last valid picture shown
    uint32_t slots_since_shown_ = 0;       // slots shown after it
    bool last_timed_ = false;              // the last valid picture's time was read and fits
    bool damage_since_held_ = false;       // a slot came after the reference held back
    int last_read_b_ = -1;  // see last_read_b()
};

}  // namespace wz::indexing
