// Sound encoded through libavcodec for a container's audio track: AAC for MP4, FLAC
// (lossless: the very samples) for Matroska, whose PCM tracks cannot say their channel
// layout. Blocks of PCM in, encoded packets out. Samples that do not fill an encoder frame
// wait for the next block; a short jump forward in the blocks' times is filled with
// silence, so the track stays one run of frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "av_output.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;

namespace wz::tool {

enum class AudioCodec { kAac, kFlac };

class AudioEncoder {
  public:
    // Takes each encoded packet, its times in `time_base`; false (with the error) stops.
    using PacketSink =
        std::function<bool(AVPacket* packet, AVRational time_base, std::string* error)>;

    AudioEncoder(AudioCodec codec, PacketSink sink);
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    // Whether libavcodec's AAC encoder takes this sample rate.
    static bool TakesRate(uint32_t sample_rate);

    // `global_header`: the container wants the codec headers out of band.
    bool Open(const AudioTrackSetup& setup, bool global_header, std::string* error);
    // The track's codec parameters, as the opened encoder gives them.
    bool CopyParameters(AVCodecParameters* target, std::string* error) const;
    // `samples` samples per channel of interleaved PCM (the setup's sample format) starting
    // at start_sample.
    bool Encode(const uint8_t* pcm, size_t samples, int64_t start_sample, std::string* error);
    // Encodes the samples still waiting and flushes the encoder.
    bool Finish(std::string* error);

  private:
    void Append(const uint8_t* pcm, size_t samples);
    bool Drain(std::string* error);
    // Encodes the first `samples` samples of the fifo as one frame.
    bool EncodeFront(int samples, std::string* error);
    bool PadAndEncodeRest(std::string* error);

    AudioCodec codec_;
    PacketSink sink_;
    bool sixteen_bit_ = true;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;  // reused for every encoder frame
    AVPacket* packet_ = nullptr;
    // The samples waiting for a whole encoder frame, per channel, starting at fifo_start_
    // (in samples), as floats of full scale 1 (16-bit and 8-bit samples convert back exactly).
    std::vector<std::vector<float>> fifo_;
    int64_t fifo_start_ = 0;
    bool fifo_started_ = false;
};

}  // namespace wz::tool
