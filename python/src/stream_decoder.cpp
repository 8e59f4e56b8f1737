// Feeding the instance and our parser, and placing what the instance delivers.
#include "stream_decoder.h"

#include <algorithm>
#include <stdexcept>

#include <wzdecode/wzsp.h>

namespace wzpy {

namespace {
// Every picture decoded from one chunk is held until it is taken: chunks of about this many
// frames keep that to a few pictures, whose memory the next ones reuse while it is warm.
constexpr uint64_t kFramesPerChunk = 4;
constexpr uint64_t kMinChunk = 4 * 1024;
constexpr uint64_t kMaxChunk = 256 * 1024;
constexpr int64_t kMicrosPerSecond = 1'000'000;

// Sizes chunks from the stream's average bytes per video record, sound and other data included. A
// stream of 100,000,000 bytes with 10,000 video records averages 10,000 bytes, giving chunks of
// 40,000; results outside 4 KiB to 256 KiB are clamped. Without video records the divisor is 1,
// not 0.
size_t ChunkBytes(const StreamInfo& info) {
    const uint64_t per_frame = info.bytes / std::max<uint64_t>(info.counts.video, 1);
    return static_cast<size_t>(std::clamp(per_frame * kFramesPerChunk, kMinChunk, kMaxChunk));
}

uint64_t StartOffset(const StreamState& s, std::optional<uint32_t> slot) {
    return slot && *slot < s.info.keys.size() ? s.info.keys[*slot].offset : 0;
}
}  // namespace

std::optional<uint32_t> FindStartSlot(const StreamState& s, int64_t at, bool by_date) {
    const void* index = s.info.index.get();
    const int32_t slot = by_date ? WZIX_FindDate(index, at) : WZIX_FindTime(index, at);
    if (slot < 0) return std::nullopt;
    return static_cast<uint32_t>(slot);
}

StreamDecoder::StreamDecoder(std::shared_ptr<const StreamState> stream,
                             std::optional<uint32_t> slot, DeliverySession::Options options)
    : stream_(std::move(stream)),
      cursor_(stream_->source, StartOffset(*stream_, slot), ChunkBytes(stream_->info)),
      parser_(NewParser()),
      clock_(stream_->info.index.get(), &stream_->info.keys, slot.value_or(0)),
      display_(slot.value_or(0)),
      session_(options) {
    if (!parser_ || !display_.valid()) throw std::bad_alloc();
    if (!stream_->info.keys.empty()) {
        const WZIX_KEY_FRAME& first =
            stream_->info.keys[std::min<size_t>(slot.value_or(0), stream_->info.keys.size() - 1)];
        sound_next_us_ = first.time_us;
    }
}

bool StreamDecoder::Step(std::deque<DecodedPicture>* pictures, std::deque<SoundData>* sound) {
    if (finished_) return false;
    if (!cursor_.Next()) {
        records_.clear();
        display_.Finish();
        Take(session_.Finish(), pictures, sound);
        PlaceInDisplayOrder(pictures);
        finished_ = true;
        return true;
    }
    const auto length = static_cast<uint32_t>(cursor_.size());
    records_.clear();
    if (WZSP_InputData(parser_.get(), cursor_.data(), length) == 0) {
        while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser_.get())) {
            Placed p{r, clock_.Add(*r), std::nullopt, display_.AddRecord(*r)};
            p.last_video = clock_.last();
            records_.push_back(p);
        }
    }
    Take(session_.Write(cursor_.data(), length), pictures, sound);
    PlaceInDisplayOrder(pictures);
    return true;
}

void StreamDecoder::Take(std::vector<Delivery> deliveries, std::deque<DecodedPicture>* pictures,
                         std::deque<SoundData>* sound) {
    size_t next = 0;  // records before it have had their delivery
    for (Delivery& d : deliveries) {
        const Placed* placed = nullptr;
        for (size_t j = next; j < records_.size(); ++j) {
            if (d.record.Matches(*records_[j].record)) {
                placed = &records_[j];
                next = j + 1;
                break;
            }
        }
        switch (d.kind) {
            case Delivery::Kind::Picture: {
                DecodedPicture out{std::move(d.picture), last_slot_};
                if (stream_->info.reordered) {
                    display_.Picture();
                    unplaced_.push_back(std::move(out));
                    break;
                }
                PlacePicture(&out, placed ? placed->place : std::nullopt);
                pictures->push_back(std::move(out));
                break;
            }
            case Delivery::Kind::Sound: {
                SoundData block{std::move(d.pcm), d.bits_per_sample, d.sample_rate, 0};
                block.time_us = SoundTime(placed ? placed->last_video : std::nullopt, block);
                sound->push_back(std::move(block));
                break;
            }
            case Delivery::Kind::NoPicture:
                display_.NoPicture(placed ? placed->video_number : std::nullopt);
                break;
        }
    }
}

void StreamDecoder::PlacePicture(DecodedPicture* out, std::optional<TimelinePlace> place) {
    if (place) {
        last_slot_ = place->slot;
        last_rate_ = clock_.FrameRateOf(*place);
    }
    out->slot = last_slot_;
    std::optional<PictureTime> t = place ? clock_.TimeOf(*place) : std::nullopt;
    if (!t && last_time_) {
        // Unplaced (the end of input): one frame period after the previous picture.
        const int64_t period = kMicrosPerSecond / last_rate_;
        t = PictureTime{last_time_->time_us + period, last_time_->date_us + period};
    }
    if (t) {
        out->picture->time_us = t->time_us;
        out->picture->date_us = t->date_us;
        last_time_ = t;
    }
}

void StreamDecoder::PlaceInDisplayOrder(std::deque<DecodedPicture>* pictures) {
    std::optional<wz::places::Place> place;
    while (!unplaced_.empty() && display_.Next(&place)) {
        DecodedPicture out = std::move(unplaced_.front());
        unplaced_.pop_front();
        PlacePicture(&out, place ? std::optional<TimelinePlace>(TimelinePlace{place->slot, place->n})
                                 : std::nullopt);
        pictures->push_back(std::move(out));
    }
}

int64_t StreamDecoder::SoundTime(const std::optional<TimelinePlace>& anchor,
                                 const SoundData& block) {
    // Tied to the timeline at key frames. In a B-frame stream sound is interleaved by decode
    // time, so at a key frame the sound count trails the key frame's (display) time by up
    // to its B frames' span: only a count further behind (sound lost to damage, a pause in
    // the recording) moves on to the key frame's time.
    constexpr uint32_t kReorderPeriods = 4;
    if (anchor && anchor->n == 0 && anchor->slot != sound_key_slot_) {
        sound_key_slot_ = anchor->slot;
        const int64_t behind = kReorderPeriods * kMicrosPerSecond / clock_.FrameRateOf(*anchor);
        if (auto t = clock_.TimeOf(*anchor); t && t->time_us > sound_next_us_ + behind)
            sound_next_us_ = t->time_us;
    }
    const int64_t time = sound_next_us_;
    const uint64_t bytes_per_second = uint64_t{block.sample_rate} * block.bits_per_sample / 8;
    if (bytes_per_second != 0)
        sound_next_us_ +=
            static_cast<int64_t>(block.pcm.size() * uint64_t{kMicrosPerSecond} / bytes_per_second);
    return time;
}

}  // namespace wzpy
