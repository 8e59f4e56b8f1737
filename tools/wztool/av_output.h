// A standard container file written with libavformat: one copied video track (H.264 or
// MPEG-4 Part 2, packets as they are, on a time base that holds the frame period exactly)
// and one audio track encoded here with libavcodec: FLAC (lossless) in Matroska, AAC in MP4.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wz::tool {

enum class Container { Matroska, Mp4 };

struct VideoTrackSetup {
    bool h264 = true;  // false: MPEG-4 Part 2
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frame_rate = 25;
    std::vector<uint8_t> headers;  // out-of-band codec headers (CodecHeaders)
};

struct AudioTrackSetup {
    uint32_t sample_rate = 8000;
    uint32_t channels = 1;
    bool sixteen_bit = true;  // false: unsigned 8-bit PCM
};

class AvOutput {
  public:
    AvOutput();
    ~AvOutput();
    AvOutput(const AvOutput&) = delete;
    AvOutput& operator=(const AvOutput&) = delete;

    // Creates the file and writes the container header. Either track may be absent.
    bool Open(const std::string& path, Container container, const VideoTrackSetup* video,
              const AudioTrackSetup* audio, std::string* error);
    // One picture in decode order: presentation and decoding times and the duration in
    // microseconds (decoding times grow; a presentation time is never before its decoding
    // time).
    bool WriteVideo(const uint8_t* data, size_t length, int64_t pts_us, int64_t dts_us,
                    int64_t duration_us, bool key, std::string* error);
    // One block of decoded PCM (interleaved, the setup's sample format) starting at
    // start_sample (in samples per channel).
    bool WriteAudio(const uint8_t* pcm, size_t bytes, int64_t start_sample, std::string* error);
    // Flushes the audio encoder and writes the trailer; the file is complete only after it.
    bool Finish(std::string* error);

    // Whether libavcodec's AAC encoder takes this sample rate.
    static bool AacTakesRate(uint32_t sample_rate);

    // Samples per channel in a block of PCM bytes.
    size_t SamplesIn(size_t bytes) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace wz::tool
