// Which sound a copy keeps, and where it goes.
#include "sound_cut.h"

#include <algorithm>

namespace wz::tool {

// Sorts decoded sound into what a copy keeps. Add parks blocks in early_ until VideoRecord meets
// the first picture that is not leading; Place then gives each block its start on the clock, and
// Next hands them out in order, trimmed to the pictures' end if the copy is bounded. Start must
// precede Add, or the sound is dropped. Next must be drained again after Finish, which releases
// blocks held back until then.
void SoundCut::SetFormat(uint32_t sample_rate, size_t bytes_per_sample) {
    clock_ = AudioClock(sample_rate);
    bytes_per_sample_ = std::max<size_t>(bytes_per_sample, 1);
}

void SoundCut::Start(int64_t first_picture_date_us) {
    if (started_) return;
    started_ = true;
    before_first_shown_ = true;
    epoch_us_ = first_picture_date_us;
}

void SoundCut::VideoRecord(bool leading) {
    if (!before_first_shown_) return;
    if (leading) {
        early_.clear();  // it plays before the key frame is shown
        return;
    }
    before_first_shown_ = false;
    while (!early_.empty()) {
        Place(std::move(early_.front()));
        early_.pop_front();
    }
}

void SoundCut::Add(const uint8_t* pcm, size_t bytes, bool dated, int64_t date_us) {
    if (!started_ || bytes < bytes_per_sample_) return;
    Read block{std::vector<uint8_t>(pcm, pcm + bytes), dated, date_us};
    if (before_first_shown_)
        early_.push_back(std::move(block));
    else
        Place(std::move(block));
}

// The resize drops a trailing partial sample, so pcm and samples agree.
void SoundCut::Place(Read&& block) {
    const uint64_t samples = block.pcm.size() / bytes_per_sample_;
    SoundBlock placed;
    placed.start = clock_.BlockAt(block.dated, block.date_us - epoch_us_, 0, samples);
    placed.samples = samples;
    placed.pcm = std::move(block.pcm);
    placed.pcm.resize(samples * bytes_per_sample_);
    placed_.push_back(std::move(placed));
}

// At 8000 Hz, 40000 us are 320 samples; fractions are cut off.
int64_t SoundCut::SamplesAt(int64_t micros) const {
    return micros * clock_.sample_rate() / VideoClock::kMicros;
}

void SoundCut::VideoReaches(int64_t video_end_us) {
    video_end_us_ = std::max(video_end_us_, video_end_us);
}

void SoundCut::Finish(int64_t video_end_us) {
    if (finished_) return;
    VideoRecord(false);  // a copy of a key frame alone keeps the sound after it
    finished_ = true;
    // Replaces the running maximum of VideoReaches, so the final end may also be earlier.
    video_end_us_ = video_end_us;
}

bool SoundCut::Next(SoundBlock* out) {
    if (placed_.empty()) return false;
    SoundBlock& front = placed_.front();
    if (bounded_) {
        const int64_t end = SamplesAt(video_end_us_);
        const int64_t block_end = front.start + static_cast<int64_t>(front.samples);
        if (block_end > end) {
            if (!finished_) return false;  // the pictures may still reach further
            if (front.start >= end) {
                placed_.clear();  // past the copy's end, and so is every later block
                return false;
            }
            // With end at 1000, a block from 800 to 1120 keeps 200 samples.
            front.samples = static_cast<uint64_t>(end - front.start);
            front.pcm.resize(front.samples * bytes_per_sample_);
        }
    }
    *out = std::move(front);
    placed_.pop_front();
    return true;
}

}  // namespace wz::tool
