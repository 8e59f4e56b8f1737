// Encoding PCM blocks to AAC or FLAC frames with libavcodec.
#include "audio_encoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "av_error.h"

namespace wz::tool {
namespace {

// A jump forward in the block times up to this many seconds is filled with silence (the
// track then stays one run of frames); a longer one starts a new run.
constexpr int64_t kMaxSilenceFillSeconds = 10;
// Full scale of 16-bit samples. Being a power of two, it divides any 16-bit value without rounding
// in a float, so multiplying by it later restores the same integer.
constexpr float kSixteenBitScale = 32768.0f;

AVCodecID CodecId(AudioCodec codec) {
    return codec == AudioCodec::kAac ? AV_CODEC_ID_AAC : AV_CODEC_ID_FLAC;
}

}  // namespace

AudioEncoder::AudioEncoder(AudioCodec codec, PacketSink sink) : codec_(codec), sink_(std::move(sink)) {}

// The libav free functions accept null pointers, so this also holds when Open was never called or
// stopped halfway.
AudioEncoder::~AudioEncoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

// Asks about AAC only, whatever codec an instance uses. A missing rate list means the encoder
// declares no restriction; a present one ends with 0.
bool AudioEncoder::TakesRate(uint32_t sample_rate) {
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder) return false;
    if (!encoder->supported_samplerates) return true;
    for (const int* r = encoder->supported_samplerates; *r != 0; ++r)
        if (static_cast<uint32_t>(*r) == sample_rate) return true;
    return false;
}

// The order matters: the encoder reads format, rate, layout and flags while it is opened, and only
// then is frame_size known, which sizes the reusable frame. The fifo gets its channels last, so
// Encode and Finish need a successful Open before them.
bool AudioEncoder::Open(const AudioTrackSetup& setup, bool global_header, std::string* error) {
    sixteen_bit_ = setup.sixteen_bit;
    const int rate = static_cast<int>(setup.sample_rate);
    const int channels = static_cast<int>(std::max<uint32_t>(setup.channels, 1));
    const AVCodec* encoder = avcodec_find_encoder(CodecId(codec_));
    if (!encoder) {
        *error = codec_ == AudioCodec::kAac ? "libavcodec has no AAC encoder" : "libavcodec has no FLAC encoder";
        return false;
    }
    context_ = avcodec_alloc_context3(encoder);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) {
        *error = "out of memory";
        return false;
    }
    const AVSampleFormat format = codec_ == AudioCodec::kAac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    context_->sample_fmt = format;
    context_->sample_rate = rate;
    av_channel_layout_default(&context_->ch_layout, channels);
    // AAC: about 4 bits per sample and channel, far below the encoder's ceiling at any rate.
    if (codec_ == AudioCodec::kAac) context_->bit_rate = int64_t{4} * rate * channels;
    // One tick is one sample, so the sample counts in fifo_start_ serve directly as pts.
    context_->time_base = AVRational{1, rate};
    if (global_header) context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(context_, encoder, nullptr);
    if (rc < 0) {
        *error = DescribeAvError("cannot open the audio encoder", rc);
        return false;
    }
    frame_->format = format;
    frame_->sample_rate = rate;
    // The buffer holds one full encoder frame, the most that EncodeFront is ever asked to take.
    frame_->nb_samples = context_->frame_size;
    av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout);
    rc = av_frame_get_buffer(frame_, 0);
    if (rc < 0) {
        *error = DescribeAvError("audio frame", rc);
        return false;
    }
    fifo_.assign(static_cast<size_t>(channels), {});
    return true;
}

bool AudioEncoder::CopyParameters(AVCodecParameters* target, std::string* error) const {
    const int rc = avcodec_parameters_from_context(target, context_);
    if (rc < 0) {
        *error = DescribeAvError("audio parameters", rc);
        return false;
    }
    return true;
}

// The block is expected at fifo_start_ plus the samples waiting: with a start of 1024 and 256
// waiting, at 1280. A block at 1600 then gets 320 samples of silence before it. A block that
// starts at or before the expected place is appended right behind the waiting samples, without a
// gap or a cut.
bool AudioEncoder::Encode(const uint8_t* pcm, size_t samples, int64_t start_sample,
                        std::string* error) {
    // Times must run on frame by frame; fill short jumps with silence.
    if (!fifo_started_) {
        fifo_started_ = true;
        fifo_start_ = start_sample;
    } else {
        const int64_t expected = fifo_start_ + static_cast<int64_t>(fifo_[0].size());
        const int64_t jump = start_sample - expected;
        // At 8000 Hz a jump of 80000 samples is still filled; 80001 starts a new run.
        if (jump > kMaxSilenceFillSeconds * context_->sample_rate) {
            if (!PadAndEncodeRest(error)) return false;
            // The padded frame has moved fifo_start_ past its silence; taking the later of the two
            // keeps pts from running backwards.
            fifo_start_ = std::max(start_sample, fifo_start_);
        } else if (jump > 0) {
            for (auto& channel : fifo_)
                channel.resize(channel.size() + static_cast<size_t>(jump), 0.0f);
        }
    }
    Append(pcm, samples);
    // Leaves less than one encoder frame waiting, which PadAndEncodeRest and Finish rely on.
    while (fifo_[0].size() >= static_cast<size_t>(context_->frame_size))
        if (!EncodeFront(context_->frame_size, error)) return false;
    return true;
}

bool AudioEncoder::Finish(std::string* error) {
    const size_t rest = fifo_[0].size();
    if (rest > 0) {
        // An encoder with this capability takes a short last frame, so the track ends on the true
        // last sample; for others the rest is filled up with silence.
        const bool small_last =
            (context_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
        if (small_last) {
            if (!EncodeFront(static_cast<int>(rest), error)) return false;
        } else if (!PadAndEncodeRest(error)) {
            return false;
        }
    }
    // A null frame puts the encoder into draining, after which it takes no more samples.
    // AVERROR_EOF means it was draining already and is no failure.
    const int rc = avcodec_send_frame(context_, nullptr);
    if (rc < 0 && rc != AVERROR_EOF) {
        *error = DescribeAvError("audio encoder", rc);
        return false;
    }
    return Drain(error);
}

// Splits interleaved PCM into the channel queues. In 16-bit stereo, sample 3 of channel 1 lies at
// byte (3 * 2 + 1) * 2 = 14. All queues grow equally, so the size of fifo_[0] stands for every
// channel.
void AudioEncoder::Append(const uint8_t* pcm, size_t samples) {
    const size_t channels = fifo_.size();
    const size_t bytes_per_sample = sixteen_bit_ ? 2 : 1;
    for (size_t i = 0; i < samples; ++i) {
        for (size_t c = 0; c < channels; ++c) {
            const uint8_t* at = pcm + (i * channels + c) * bytes_per_sample;
            float value;
            if (bytes_per_sample == 2) {
                const auto v = static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
                value = static_cast<float>(v) / kSixteenBitScale;
            } else {
                // 8-bit PCM is unsigned with silence at 128: 0 becomes -1, 255 becomes 127/128.
                value = (static_cast<float>(at[0]) - 128.0f) / 128.0f;
            }
            fifo_[c].push_back(value);
        }
    }
}

// Runs after each send, since one frame may yield no packet or several. EAGAIN (more input wanted)
// and EOF (fully flushed) are both the normal end; a sink that returns false stops the encoding.
bool AudioEncoder::Drain(std::string* error) {
    for (;;) {
        const int rc = avcodec_receive_packet(context_, packet_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) {
            *error = DescribeAvError("audio encoder", rc);
            return false;
        }
        if (!sink_(packet_, context_->time_base, error)) return false;
    }
}

bool AudioEncoder::EncodeFront(int samples, std::string* error) {
    // The encoder may still hold a reference to the previous frame's data; this gives the frame
    // its own buffer before it is overwritten.
    int rc = av_frame_make_writable(frame_);
    if (rc < 0) {
        *error = DescribeAvError("audio frame", rc);
        return false;
    }
    frame_->nb_samples = samples;
    const size_t channels = fifo_.size();
    for (size_t c = 0; c < channels; ++c) {
        if (codec_ == AudioCodec::kAac) {
            // AAC takes planar floats, one data plane per channel, so each queue is copied as it
            // stands.
            std::memcpy(frame_->data[c], fifo_[c].data(), sizeof(float) * static_cast<size_t>(samples));
        } else {
            // Interleaved 16-bit: the samples as they came (8-bit ones shifted up).
            auto* out = reinterpret_cast<int16_t*>(frame_->data[0]);
            for (size_t i = 0; i < static_cast<size_t>(samples); ++i)
                out[i * channels + c] = static_cast<int16_t>(
                    std::clamp(fifo_[c][i] * kSixteenBitScale, -kSixteenBitScale, kSixteenBitScale - 1));
        }
        fifo_[c].erase(fifo_[c].begin(), fifo_[c].begin() + samples);
    }
    // The pts is the position of the frame's first sample; the start then moves on by the samples
    // just removed from the queues.
    frame_->pts = fifo_start_;
    fifo_start_ += samples;
    rc = avcodec_send_frame(context_, frame_);
    if (rc < 0) {
        *error = DescribeAvError("audio encoder", rc);
        return false;
    }
    return Drain(error);
}

// Expects fewer waiting samples than one encoder frame, as the resize would otherwise cut some
// off. With nothing waiting it sends nothing, so no frame of pure silence appears.
bool AudioEncoder::PadAndEncodeRest(std::string* error) {
    const size_t waiting = fifo_.empty() ? 0 : fifo_[0].size();
    if (waiting == 0) return true;
    for (auto& channel : fifo_) channel.resize(static_cast<size_t>(context_->frame_size), 0.0f);
    return EncodeFront(context_->frame_size, error);
}

}  // namespace wz::tool
