// Decoding a stream from one of its key frames (or from its start) through a direct-delivery
// playback instance, with every picture and sound block placed on the stream's timeline.
//
// The instance and a parser of our own are fed the same chunks, so both cut them into the
// same records in the same order; each delivery names the record the instance was working
// on, which finds its place among ours and, through the index, its time and date.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "byte_source.h"
#include "chunk_cursor.h"
#include "delivery.h"
#include "handles.h"
#include "picture.h"
#include "places/delivered_places.h"
#include "stream_scan.h"
#include "stream_state.h"
#include "video_clock.h"

namespace wzpy {

struct SoundData {
    std::vector<uint8_t> pcm;
    uint32_t bits_per_sample = 0, sample_rate = 0;
    int64_t time_us = 0;
};

struct DecodedPicture {
    std::unique_ptr<PictureData> picture;
    uint32_t slot = 0;  // key frame of its group (that of the previous picture if unplaced)
};

// The key frame to decode from for a time (or a date, with by_date), as the index finds it;
// nullopt when none lies at or before it.
std::optional<uint32_t> FindStartSlot(const StreamState& s, int64_t at, bool by_date);

class StreamDecoder {
  public:
    // From key frame `slot` of the index, or from the start of the stream when slot is
    // nullopt. Throws std::runtime_error when no playback instance can be opened.
    StreamDecoder(std::shared_ptr<const StreamState> stream, std::optional<uint32_t> slot,
                  DeliverySession::Options options);
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Decodes the next chunk (the end of input after the last one), appending what it gave.
    // false once the stream is done. Call without the GIL.
    bool Step(std::deque<DecodedPicture>* pictures, std::deque<SoundData>* sound);

  private:
    struct Placed {
        const WZ_FRAME_INFO* record;
        std::optional<TimelinePlace> place;       // a video record's own place
        std::optional<TimelinePlace> last_video;  // the last video record up to it
        std::optional<uint32_t> video_number;     // a valid video record: its decode number
    };
    void Take(std::vector<Delivery> deliveries, std::deque<DecodedPicture>* pictures,
              std::deque<SoundData>* sound);
    void PlacePicture(DecodedPicture* out, std::optional<TimelinePlace> place);
    // B-frame streams: delivered pictures wait for their display places, which come a few
    // records later (at the latest at the end of input).
    void PlaceInDisplayOrder(std::deque<DecodedPicture>* pictures);
    int64_t SoundTime(const std::optional<TimelinePlace>& anchor, const SoundData& block);

    std::shared_ptr<const StreamState> stream_;
    ChunkCursor cursor_;
    ParserHandle parser_;
    VideoClock clock_;
    wz::places::DeliveredPlaces display_;  // B-frame streams
    std::deque<DecodedPicture> unplaced_;   // B-frame streams: delivered, waiting for a place
    DeliverySession session_;
    std::vector<Placed> records_;  // of the last chunk, in stream order
    bool finished_ = false;
    // The last placed picture, for pictures the instance gives without a record (the end of
    // input): each such one is a frame period later.
    std::optional<PictureTime> last_time_;
    uint32_t last_slot_ = 0;
    uint32_t last_rate_ = 25;
    // A sound block's time is the stream's sound delivered before it, counted from the key
    // frame decoding started at; a key frame whose time lies well ahead of that count (a
    // pause in the recording) moves it on. It never goes back.
    int64_t sound_next_us_ = 0;
    std::optional<uint32_t> sound_key_slot_;  // the last key frame the sound was tied to
};

}  // namespace wzpy
