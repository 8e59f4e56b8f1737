// The sound a stream copy keeps: from where its first picture is shown to where its last
// picture ends, with each block's place on the copy's clock.
//
// Start: the sound read between the first key frame and its last leading picture plays
// before the key frame is shown (the leading pictures are left out), so it is left out
// too; the sound after that starts the copy's sound at 0 (or later, when its date says so).
// End: a copy with an end cuts its sound where its last picture at or before that end ends
// (a later reference that closes the copy adds no time to it); a block that reaches past
// that is shortened. Blocks run back to back; a dated block that reads later than that
// (blocks went missing) starts at its date (AudioClock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "media_clock.h"

namespace wz::tool {

struct SoundBlock {
    std::vector<uint8_t> pcm;  // interleaved samples
    int64_t start = 0;         // in samples per channel, from the copy's first picture
    uint64_t samples = 0;      // per channel
};

class SoundCut {
  public:
    // bounded: the copy ends before its input does, and so does its sound.
    explicit SoundCut(bool bounded) : bounded_(bounded) {}
    // The blocks' form, before the first Add: samples per second, and bytes of one sample of
    // every channel.
    void SetFormat(uint32_t sample_rate, size_t bytes_per_sample);

    // The copy's first key frame was read; first_picture_date_us is its picture's date
    // (the timeline's), which the blocks' dates are counted from. Sound before it is
    // dropped.
    void Start(int64_t first_picture_date_us);
    // A video record of the copy after its first key frame; leading: one of that key
    // frame's leading pictures.
    void VideoRecord(bool leading);
    // A decoded block, in stream order. dated: date_us is the block's date.
    void Add(const uint8_t* pcm, size_t bytes, bool dated, int64_t date_us);
    // The pictures written so far end at video_end_us: sound before that is kept.
    void VideoReaches(int64_t video_end_us);
    // No more input; a bounded copy's pictures end at video_end_us.
    void Finish(int64_t video_end_us);
    // The next block to write; false when none is ready.
    bool Next(SoundBlock* out);

  private:
    struct Read {
        std::vector<uint8_t> pcm;
        bool dated;
        int64_t date_us;
    };
    void Place(Read&& block);
    int64_t SamplesAt(int64_t micros) const;

    AudioClock clock_{8000};
    size_t bytes_per_sample_ = 1;
    bool bounded_;
    bool started_ = false;
    bool before_first_shown_ = false;  // after the key frame, before a picture shown after it
    int64_t epoch_us_ = 0;
    std::deque<Read> early_;  // read while before_first_shown_
    std::deque<SoundBlock> placed_;
    int64_t video_end_us_ = 0;
    bool finished_ = false;
};

}  // namespace wz::tool
