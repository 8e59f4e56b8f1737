// The places of the pictures a playback instance delivers, for a B-frame stream written to
// it from one of the index's key frames on: a timeline of our own, fed the same records,
// gives each picture in display order its key frame (slot of the index) and its position in
// that key frame's group, which WZIX_PictureTime turns into the index's time.
//
// The instance delivers the pictures it decoded in display order; damaged records never
// reach it, and once it has shown a picture it gives a null notice for every valid video
// record it does not decode (it waits for a key frame after a failed picture) or cannot
// show (a B picture without its references). Each picture delivered is therefore the next
// picture of the display order, leaving out the damaged ones and those it gave a notice
// for: one group's losses never move another group's times.
//
// A damaged record ends the decoders' run: the instance hands out the pictures they held
// back and starts them afresh at the next key frame, as at a seek. As at the start, the
// notices from that key frame on until the next picture are a decoder filling up, and the
// key frame's leading pictures (decoded after it, shown before it) are never shown.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>

#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

namespace wz::places {

struct Place {
    uint32_t slot = 0;  // key frame of the index
    uint32_t n = 0;     // display position in its group (damaged pictures counted)
};

class DeliveredPlaces {
  public:
    // Records are added from key frame first_slot of the index on (or from the stream's
    // start with first_slot 0).
    explicit DeliveredPlaces(uint32_t first_slot);
    bool valid() const { return timeline_ != nullptr; }

    // Every record written to the instance, in stream order, before the instance is given
    // it. A valid video record's number (its decode position among them, from 0), else
    // nullopt.
    std::optional<uint32_t> AddRecord(const WZ_FRAME_INFO& record);
    // What the instance delivered, in order: a picture, or a null notice while it worked on
    // valid video record `video` (nullopt: another record, or not known).
    void Picture() {
        ++delivered_;
        filling_ = false;
    }
    void NoPicture(std::optional<uint32_t> video);
    // End of input: every picture's place is known.
    void Finish();

    // The place of the next delivered picture not yet placed. false when none is waiting, or
    // when its place is not known yet (more records must come first); after Finish a picture
    // beyond the timeline's last gets a null place.
    bool Next(std::optional<Place>* place);

  private:
    struct TimelineFree {
        void operator()(void* t) const { WZIX_TimelineFree(t); }
    };
    struct Ready {
        Place place;
        uint32_t decode_number;
    };
    void Collect();

    std::unique_ptr<void, TimelineFree> timeline_;
    std::deque<Ready> ready_;        // display order, not yet given to a picture
    std::set<uint32_t> not_shown_;   // decode numbers the instance gave a notice for
    bool seen_record_key_ = false;   // a key frame's record was added
    bool restart_pending_ = false;   // a damaged record since the last key frame's record
    std::optional<uint32_t> restart_key_;  // decode number of the key frame restarted at
    bool restart_key_placed_ = false;      // its place has come out of the timeline
    bool filling_ = false;                 // notices since the restart, no picture yet
    uint32_t next_slot_;
    uint32_t key_slot_ = 0;
    uint32_t key_number_ = 0;        // timeline number of the last key frame
    bool seen_key_ = false;
    bool finished_ = false;
    uint32_t video_records_ = 0;
    uint64_t delivered_ = 0;         // pictures delivered
    uint64_t placed_ = 0;            // of them placed
};

}  // namespace wz::places
