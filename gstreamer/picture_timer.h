// Presentation and decoding times of the video buffers a demuxer sends, from the library's
// timeline: buffers stay in decode order; each gets the presentation time of its picture
// (display order, so B frames come out right), its wall-clock date, and a decoding time that
// never passes its presentation time and never goes back.
//
// Decoding time of a buffer: the earliest presentation time among it and the buffers after
// it in decode order, less a small step for each buffer between it and that picture, so
// that decoding times strictly grow. The timeline hands out pictures in display order, so
// once a buffer's picture is out, every picture shown before it is out too, and that minimum
// is known without looking ahead. It is never negative, which GStreamer's unsigned times
// need.
//
// A picture the timeline never shows (the B frames of an open group that precede the first
// key frame fed, in display order) holds up no other: once kReleaseHorizon video records
// have been fed after it without it being shown, it is dropped, and at the end of input
// whatever is still unshown is dropped.
//
// After damage (when the demuxer says so), as the library's own playback does, no picture
// goes out until the next key frame: the frames between refer to what was lost, and a
// decoder that reorders by the references it has would show them at wrong times. Neither go
// the leading pictures of that key frame (shown before it, referring into the damaged
// group). They are still fed to the timeline, which counts their places.
#pragma once

#include <cstdint>
#include <deque>
#include <set>

#include <gst/gst.h>
#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

namespace wz::gst {

struct TimedPicture {
    GstBuffer* buffer = nullptr;  // owned by the receiver
    int64_t pts_us = 0;
    int64_t dts_us = 0;
    int64_t duration_us = 0;
    int64_t date_us = 0;  // wall-clock date, microseconds since 1970 (the stream's local time)
    bool key = false;
};

class PictureTimer {
  public:
    // The timeline puts out a picture at most this many records after it is fed (its
    // deepest reorder is an H.264 picture buffer of 16 frames).
    static constexpr uint64_t kReleaseHorizon = 40;

    PictureTimer();
    ~PictureTimer();
    PictureTimer(const PictureTimer&) = delete;
    PictureTimer& operator=(const PictureTimer&) = delete;

    bool ok() const { return timeline_ != nullptr; }
    // Starts afresh. Without an index the times are those of a timeline fed the records
    // given from now on. With one, the records given start at key frame `slot` of it and the
    // times are the index's (those of the whole stream's timeline).
    void Restart(const void* index, int32_t slot);
    // A valid video record, from a key frame on, in stream order; takes the buffer holding
    // its payload.
    void Add(const WZ_FRAME_INFO& record, GstBuffer* payload);
    // A damaged record: pictures wait for the next key frame (see above).
    void Damaged() { waiting_for_key_ = true; }
    // End of input: the last pictures get their times.
    void Finish();
    // The next buffer whose times are known, in decode order; false when none is ready.
    bool Next(TimedPicture* out);

    // Time of the latest picture given a time so far (display order), -1 before any.
    int64_t latest_us() const { return latest_us_; }
    // Pictures dropped because the timeline never showed them, or after damage.
    uint64_t dropped() const { return dropped_; }

  private:
    struct Pending {
        TimedPicture picture;
        uint64_t fed_at = 0;  // records fed before it since the restart
        bool timed = false;
        bool unsent = false;  // after damage: counted by the timeline, not sent
    };
    void Collect();
    void Clear();

    void* timeline_ = nullptr;
    const void* index_ = nullptr;
    int32_t first_slot_ = -1;
    int32_t slot_ = -1;          // index slot of the latest key frame shown
    uint32_t key_number_ = 0;    // its display number
    std::deque<Pending> pending_;
    uint64_t first_pending_ = 0;  // decode number of pending_.front()
    uint64_t fed_ = 0;
    std::multiset<int64_t> unsent_times_;  // presentation times of timed pending pictures
    int64_t last_dts_ = 0;
    uint64_t fed_at_start_ = 0;  // the first picture since the restart (none once it went)
    int64_t latest_us_ = -1;
    uint64_t dropped_ = 0;
    bool finished_ = false;
    bool waiting_for_key_ = false;  // damage seen: pictures wait for the next key frame
    // The key frame damage waited for, by decode number, until the timeline shows it: the
    // pictures decoded after it and shown before it are its leading pictures.
    uint64_t restart_key_ = UINT64_MAX;
};

}  // namespace wz::gst
