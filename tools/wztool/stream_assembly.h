// Interleaves a video track and an optional audio track by time into one stream of a chosen
// format, as a recorder would: 40 ms audio blocks between the pictures, packed dates that
// advance with the stream's time from a start date, video sequence numbers counting frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "elementary_stream.h"
#include "writer/stream_writer.h"

namespace wz::tool {

struct VideoTrack {
    std::vector<EsFrame> frames;
    uint32_t encoding = 4;  // 4 H.264, 1 MPEG-4 Part 2
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frame_rate = 25;
    uint32_t interlace_mode = 2;  // 2: progressive, never deinterlaced
    uint32_t h264_variant = 1;
};

struct AudioTrack {
    uint32_t codec = 0;  // 0: no audio
    std::span<const uint8_t> bytes;
    size_t bytes_per_sample = 1;  // 8 kHz mono: 320 samples per 40 ms block
};

struct Assembly {
    writer::Format format = writer::Format::Standard;
    std::chrono::sys_seconds start{};  // date and time of the first frame, local time
    std::string text;                  // a text record at the start, when not empty
};

// Appends the whole stream to out. false with a message when the format cannot carry the
// track (a picture size it has no field for, a payload too long).
bool AssembleStream(const Assembly& how, const VideoTrack& video, const AudioTrack& audio,
                    std::vector<uint8_t>* out, std::string* error);

// The sound blocks AssembleStream cuts the track into (40 ms each, the last maybe shorter).
size_t SoundBlockCount(const AudioTrack& audio);
// Seconds from the first frame to the end of the later of the last picture and the last
// sound block.
double StreamSpanSeconds(const VideoTrack& video, const AudioTrack& audio);

// "std", "avs" or "new"; false for anything else.
bool ParseFormatName(const std::string& name, writer::Format* format);

// The fixed start date of generated streams: 2025-06-01 12:00:00.
std::chrono::sys_seconds DefaultStartDate();

}  // namespace wz::tool
