// Writing Matroska and MP4 files through libavformat.
#include "av_output.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

namespace wz::tool {
namespace {

constexpr AVRational kMicroseconds{1, 1000000};
// A jump forward in the audio times up to this many seconds is filled with silence in the
// AAC track (which then stays one run of frames); a longer one starts a new run.
constexpr int64_t kMaxSilenceFillSeconds = 10;

std::string AvError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

}  // namespace

struct AvOutput::State {
    Container container = Container::Matroska;
    AVFormatContext* format = nullptr;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    AudioTrackSetup audio_setup;
    AVRational audio_rate{1, 8000};  // one sample
    // AAC (MP4 only): the encoder, one reusable frame and the samples waiting for a whole
    // encoder frame, per channel, starting at fifo_start (in samples).
    AVCodecContext* aac = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<std::vector<float>> fifo;
    int64_t fifo_start = 0;
    bool fifo_started = false;
    int64_t last_video_ts = INT64_MIN;
    int64_t last_audio_ts = INT64_MIN;
    bool header_written = false;

    ~State() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&aac);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Writes the packet on the stream (its times in from), keeping the decoding times
    // increasing in the stream's time base. Without a decoding time it is the
    // presentation time.
    bool Write(AVStream* stream, AVRational from, int64_t* last_ts, std::string* error) {
        if (packet->dts == AV_NOPTS_VALUE) packet->dts = packet->pts;
        av_packet_rescale_ts(packet, from, stream->time_base);
        if (packet->dts <= *last_ts) packet->dts = *last_ts + 1;
        if (packet->pts < packet->dts) packet->pts = packet->dts;
        *last_ts = packet->dts;
        packet->stream_index = stream->index;
        const int rc = av_interleaved_write_frame(format, packet);
        if (rc < 0) {
            *error = AvError("cannot write a packet", rc);
            return false;
        }
        return true;
    }

    bool Drain(std::string* error) {
        for (;;) {
            const int rc = avcodec_receive_packet(aac, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) {
                *error = AvError("AAC encoder", rc);
                return false;
            }
            if (!Write(audio, aac->time_base, &last_audio_ts, error)) return false;
        }
    }

    // Encodes the first `samples` samples of the fifo as one frame.
    bool EncodeFront(int samples, std::string* error) {
        int rc = av_frame_make_writable(frame);
        if (rc < 0) {
            *error = AvError("AAC frame", rc);
            return false;
        }
        frame->nb_samples = samples;
        for (size_t c = 0; c < fifo.size(); ++c) {
            std::memcpy(frame->data[c], fifo[c].data(),
                        sizeof(float) * static_cast<size_t>(samples));
            fifo[c].erase(fifo[c].begin(), fifo[c].begin() + samples);
        }
        frame->pts = fifo_start;
        fifo_start += samples;
        rc = avcodec_send_frame(aac, frame);
        if (rc < 0) {
            *error = AvError("AAC encoder", rc);
            return false;
        }
        return Drain(error);
    }

    bool PadAndEncodeRest(std::string* error) {
        const size_t waiting = fifo.empty() ? 0 : fifo[0].size();
        if (waiting == 0) return true;
        for (auto& channel : fifo) channel.resize(static_cast<size_t>(aac->frame_size), 0.0f);
        return EncodeFront(aac->frame_size, error);
    }
};

AvOutput::AvOutput() : state_(std::make_unique<State>()) {}
AvOutput::~AvOutput() = default;

bool AvOutput::AacTakesRate(uint32_t sample_rate) {
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder) return false;
    if (!encoder->supported_samplerates) return true;
    for (const int* r = encoder->supported_samplerates; *r != 0; ++r)
        if (static_cast<uint32_t>(*r) == sample_rate) return true;
    return false;
}

size_t AvOutput::SamplesIn(size_t bytes) const {
    const size_t per_sample = (state_->audio_setup.sixteen_bit ? 2 : 1) *
                              std::max<uint32_t>(state_->audio_setup.channels, 1);
    return bytes / per_sample;
}

bool AvOutput::Open(const std::string& path, Container container, const VideoTrackSetup* video,
                    const AudioTrackSetup* audio, std::string* error) {
    State& s = *state_;
    s.container = container;
    // The tool reports failures itself; libav's informational lines (the AAC encoder's
    // closing statistics) would only clutter its output.
    av_log_set_level(AV_LOG_ERROR);
    const char* format_name = container == Container::Matroska ? "matroska" : "mp4";
    int rc = avformat_alloc_output_context2(&s.format, nullptr, format_name, path.c_str());
    if (rc < 0 || !s.format) {
        *error = AvError("cannot set up the container", rc);
        return false;
    }
    if (video) {
        s.video = avformat_new_stream(s.format, nullptr);
        if (!s.video) {
            *error = "out of memory";
            return false;
        }
        AVCodecParameters* par = s.video->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = video->h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4;
        par->width = static_cast<int>(video->width);
        par->height = static_cast<int>(video->height);
        if (!video->headers.empty()) {
            par->extradata = static_cast<uint8_t*>(
                av_mallocz(video->headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata) {
                *error = "out of memory";
                return false;
            }
            std::memcpy(par->extradata, video->headers.data(), video->headers.size());
            par->extradata_size = static_cast<int>(video->headers.size());
        }
        s.video->time_base = AVRational{1, 90000};
        s.video->avg_frame_rate = AVRational{static_cast<int>(video->frame_rate), 1};
    }
    if (audio) {
        s.audio_setup = *audio;
        const int rate = static_cast<int>(audio->sample_rate);
        const int channels = static_cast<int>(std::max<uint32_t>(audio->channels, 1));
        s.audio_rate = AVRational{1, rate};
        s.audio = avformat_new_stream(s.format, nullptr);
        if (!s.audio) {
            *error = "out of memory";
            return false;
        }
        if (container == Container::Matroska) {
            AVCodecParameters* par = s.audio->codecpar;
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->codec_id = audio->sixteen_bit ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_U8;
            par->sample_rate = rate;
            av_channel_layout_default(&par->ch_layout, channels);
            par->bits_per_coded_sample = audio->sixteen_bit ? 16 : 8;
            par->block_align = channels * (audio->sixteen_bit ? 2 : 1);
            s.audio->time_base = s.audio_rate;
        } else {
            const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
            if (!encoder) {
                *error = "libavcodec has no AAC encoder";
                return false;
            }
            s.aac = avcodec_alloc_context3(encoder);
            s.frame = av_frame_alloc();
            if (!s.aac || !s.frame) {
                *error = "out of memory";
                return false;
            }
            s.aac->sample_fmt = AV_SAMPLE_FMT_FLTP;
            s.aac->sample_rate = rate;
            av_channel_layout_default(&s.aac->ch_layout, channels);
            // About 4 bits per sample and channel: far below the encoder's ceiling at any rate.
            s.aac->bit_rate = int64_t{4} * rate * channels;
            s.aac->time_base = s.audio_rate;
            if (s.format->oformat->flags & AVFMT_GLOBALHEADER)
                s.aac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            rc = avcodec_open2(s.aac, encoder, nullptr);
            if (rc < 0) {
                *error = AvError("cannot open the AAC encoder", rc);
                return false;
            }
            rc = avcodec_parameters_from_context(s.audio->codecpar, s.aac);
            if (rc < 0) {
                *error = AvError("AAC parameters", rc);
                return false;
            }
            s.audio->time_base = s.audio_rate;
            s.frame->format = AV_SAMPLE_FMT_FLTP;
            s.frame->sample_rate = rate;
            s.frame->nb_samples = s.aac->frame_size;
            av_channel_layout_copy(&s.frame->ch_layout, &s.aac->ch_layout);
            rc = av_frame_get_buffer(s.frame, 0);
            if (rc < 0) {
                *error = AvError("AAC frame", rc);
                return false;
            }
            s.fifo.assign(static_cast<size_t>(channels), {});
        }
    }
    s.packet = av_packet_alloc();
    if (!s.packet) {
        *error = "out of memory";
        return false;
    }
    rc = avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        *error = AvError(("cannot create " + path).c_str(), rc);
        return false;
    }
    rc = avformat_write_header(s.format, nullptr);
    if (rc < 0) {
        *error = AvError("cannot write the container header", rc);
        return false;
    }
    s.header_written = true;
    return true;
}

bool AvOutput::WriteVideo(const uint8_t* data, size_t length, int64_t pts_us, int64_t dts_us,
                          int64_t duration_us, bool key, std::string* error) {
    State& s = *state_;
    if (!s.video || length == 0) return true;
    if (length > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE ||
        av_new_packet(s.packet, static_cast<int>(length)) < 0) {
        *error = "out of memory";
        return false;
    }
    std::memcpy(s.packet->data, data, length);
    s.packet->pts = pts_us;
    s.packet->dts = dts_us;
    s.packet->duration = duration_us;
    if (key) s.packet->flags |= AV_PKT_FLAG_KEY;
    return s.Write(s.video, kMicroseconds, &s.last_video_ts, error);
}

bool AvOutput::WriteAudio(const uint8_t* pcm, size_t bytes, int64_t start_sample,
                          std::string* error) {
    State& s = *state_;
    if (!s.audio) return true;
    const size_t samples = SamplesIn(bytes);
    if (samples == 0) return true;
    const size_t channels = std::max<uint32_t>(s.audio_setup.channels, 1);
    const size_t bytes_per_sample = s.audio_setup.sixteen_bit ? 2 : 1;
    if (!s.aac) {
        const size_t used = samples * channels * bytes_per_sample;
        if (av_new_packet(s.packet, static_cast<int>(used)) < 0) {
            *error = "out of memory";
            return false;
        }
        std::memcpy(s.packet->data, pcm, used);
        s.packet->pts = start_sample;
        s.packet->duration = static_cast<int64_t>(samples);
        return s.Write(s.audio, s.audio_rate, &s.last_audio_ts, error);
    }
    // AAC: times must run on frame by frame; fill short jumps with silence.
    if (!s.fifo_started) {
        s.fifo_started = true;
        s.fifo_start = start_sample;
    } else {
        const int64_t expected = s.fifo_start + static_cast<int64_t>(s.fifo[0].size());
        const int64_t jump = start_sample - expected;
        if (jump > kMaxSilenceFillSeconds * s.aac->sample_rate) {
            if (!s.PadAndEncodeRest(error)) return false;
            s.fifo_start = std::max(start_sample, s.fifo_start);
        } else if (jump > 0) {
            for (auto& channel : s.fifo)
                channel.resize(channel.size() + static_cast<size_t>(jump), 0.0f);
        }
    }
    for (size_t i = 0; i < samples; ++i) {
        for (size_t c = 0; c < channels; ++c) {
            const uint8_t* at = pcm + (i * channels + c) * bytes_per_sample;
            float value;
            if (bytes_per_sample == 2) {
                const auto v = static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
                value = static_cast<float>(v) / 32768.0f;
            } else {
                value = (static_cast<float>(at[0]) - 128.0f) / 128.0f;
            }
            s.fifo[c].push_back(value);
        }
    }
    while (s.fifo[0].size() >= static_cast<size_t>(s.aac->frame_size))
        if (!s.EncodeFront(s.aac->frame_size, error)) return false;
    return true;
}

bool AvOutput::Finish(std::string* error) {
    State& s = *state_;
    if (!s.header_written) return false;
    if (s.aac) {
        const size_t rest = s.fifo[0].size();
        if (rest > 0) {
            const bool small_last =
                (s.aac->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
            if (small_last) {
                if (!s.EncodeFront(static_cast<int>(rest), error)) return false;
            } else if (!s.PadAndEncodeRest(error)) {
                return false;
            }
        }
        const int rc = avcodec_send_frame(s.aac, nullptr);
        if (rc < 0 && rc != AVERROR_EOF) {
            *error = AvError("AAC encoder", rc);
            return false;
        }
        if (!s.Drain(error)) return false;
    }
    int rc = av_write_trailer(s.format);
    if (rc < 0) {
        *error = AvError("cannot finish the container", rc);
        return false;
    }
    rc = avio_closep(&s.format->pb);
    if (rc < 0) {
        *error = AvError("cannot close the output", rc);
        return false;
    }
    return true;
}

}  // namespace wz::tool
