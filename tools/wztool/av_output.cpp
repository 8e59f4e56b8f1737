// Writing Matroska and MP4 files through libavformat: the container, its tracks and their
// packets.
#include "av_output.h"

#include <algorithm>
#include <cstring>
#include <numeric>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "audio_encoder.h"
#include "av_error.h"

namespace wz::tool {
namespace {

constexpr AVRational kMicroseconds{1, 1000000};
// The video clock of MPEG systems; a frame rate it does not divide gets a multiple of both,
// so that every picture lands on a tick.
constexpr int kVideoClock = 90000;

int ClampedRate(uint32_t frame_rate) {
    return frame_rate == 0 ? 25 : static_cast<int>(std::min<uint32_t>(frame_rate, 255));
}

AVRational VideoTimeBase(uint32_t frame_rate) {
    return AVRational{1, std::lcm(kVideoClock, ClampedRate(frame_rate))};
}

// A time in microseconds as ticks of time_base, on the frame grid when it lies within a
// quarter period of it: the timeline rounds each key frame's time and each picture's distance
// from it down to microseconds, so at a rate that does not divide a second the times drift
// below the grid by about a microsecond per group. Times off the grid by more (a recording
// resumed in mid-period) keep their microseconds.
int64_t VideoTicks(int64_t micros, AVRational time_base, int rate) {
    const int64_t frames = av_rescale(micros, rate, 1'000'000);  // nearest
    const int64_t off = av_rescale(frames, 1'000'000, rate) - micros;
    const int64_t slack = 1'000'000 / (4 * int64_t{rate});
    // The container may have set a time base of its own (Matroska counts milliseconds).
    if (time_base.num == 1 && time_base.den % rate == 0 && off <= slack && -off <= slack)
        return frames * (time_base.den / rate);
    return av_rescale_q(micros, kMicroseconds, time_base);
}

}  // namespace

struct AvOutput::State {
    Container container = Container::Matroska;
    AVFormatContext* format = nullptr;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    int video_rate = 25;  // frames per second of the video track's time base
    AudioTrackSetup audio_setup;
    AVRational audio_rate{1, 8000};   // one sample
    std::unique_ptr<AudioEncoder> encoder;  // the audio track's
    AVPacket* packet = nullptr;       // the video packets
    int64_t last_video_ts = INT64_MIN;
    int64_t last_audio_ts = INT64_MIN;
    bool header_written = false;
    std::string out_path;  // for the messages

    ~State() {
        av_packet_free(&packet);
        encoder.reset();
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Bytes of one sample of every channel, in the setup's sample format.
    size_t BytesPerSample() const {
        // A channel count of 0 is taken as 1, as in the encoder and the PCM parameters, so the
        // divisor in SamplesIn is never 0.
        return (audio_setup.sixteen_bit ? 2 : 1) *
               size_t{std::max<uint32_t>(audio_setup.channels, 1)};
    }

    bool CreateContainer(const std::string& path, std::string* error) {
        const char* format_name = container == Container::Matroska ? "matroska" : "mp4";
        const int rc = avformat_alloc_output_context2(&format, nullptr, format_name, path.c_str());
        if (rc < 0 || !format) {
            *error = DescribeAvError("cannot set up the container", rc);
            return false;
        }
        return true;
    }

    // The packets are copied as they are; the codec headers go out of band.
    bool AddVideoTrack(const VideoTrackSetup& setup, std::string* error) {
        video = avformat_new_stream(format, nullptr);
        if (!video) {
            *error = "out of memory";
            return false;
        }
        AVCodecParameters* par = video->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = setup.h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4;
        par->width = static_cast<int>(setup.width);
        par->height = static_cast<int>(setup.height);
        if (!setup.headers.empty()) {
            par->extradata = static_cast<uint8_t*>(
                av_mallocz(setup.headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata) {
                *error = "out of memory";
                return false;
            }
            std::memcpy(par->extradata, setup.headers.data(), setup.headers.size());
            par->extradata_size = static_cast<int>(setup.headers.size());
        }
        video->time_base = VideoTimeBase(setup.frame_rate);
        video_rate = ClampedRate(setup.frame_rate);
        video->avg_frame_rate = AVRational{static_cast<int>(setup.frame_rate), 1};
        return true;
    }

    // Encoded here: FLAC in Matroska (its PCM tracks keep no channel layout), AAC in MP4;
    // times in samples either way.
    bool AddAudioTrack(const AudioTrackSetup& setup, std::string* error) {
        audio_setup = setup;
        audio_rate = AVRational{1, static_cast<int>(setup.sample_rate)};
        audio = avformat_new_stream(format, nullptr);
        if (!audio) {
            *error = "out of memory";
            return false;
        }
        audio->time_base = audio_rate;
        encoder = std::make_unique<AudioEncoder>(
            container == Container::Matroska ? AudioCodec::kFlac : AudioCodec::kAac,
            [this](AVPacket* p, AVRational time_base, std::string* e) {
                return Write(p, audio, time_base, &last_audio_ts, e);
            });
        return encoder->Open(setup, (format->oformat->flags & AVFMT_GLOBALHEADER) != 0, error) &&
               encoder->CopyParameters(audio->codecpar, error);
    }

    // Creates the file and writes the container header.
    bool StartFile(const std::string& path, std::string* error) {
        out_path = path;
        packet = av_packet_alloc();
        if (!packet) {
            *error = "out of memory";
            return false;
        }
        int rc = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (rc < 0) {
            *error = DescribeAvError(("cannot create " + path).c_str(), rc);
            return false;
        }
        rc = avformat_write_header(format, nullptr);
        if (rc < 0) {
            *error = DescribeAvError(("cannot write " + out_path).c_str(), rc);
            return false;
        }
        header_written = true;
        return true;
    }

    // Writes the packet on the stream (its times in from), keeping the decoding times
    // increasing in the stream's time base. Without a decoding time it is the
    // presentation time.
    bool Write(AVPacket* p, AVStream* stream, AVRational from, int64_t* last_ts,
               std::string* error) {
        if (p->dts == AV_NOPTS_VALUE) p->dts = p->pts;
        av_packet_rescale_ts(p, from, stream->time_base);
        if (p->dts <= *last_ts) p->dts = *last_ts + 1;
        if (p->pts < p->dts) p->pts = p->dts;
        *last_ts = p->dts;
        p->stream_index = stream->index;
        const int rc = av_interleaved_write_frame(format, p);
        if (rc < 0) {
            *error = DescribeAvError(("cannot write " + out_path).c_str(), rc);
            return false;
        }
        return true;
    }
};

AvOutput::AvOutput() : state_(std::make_unique<State>()) {}
AvOutput::~AvOutput() = default;

bool AvOutput::AacTakesRate(uint32_t sample_rate) {
    return AudioEncoder::TakesRate(sample_rate);
}

// Rounds down: 5 bytes of 16-bit mono are 2 samples.
size_t AvOutput::SamplesIn(size_t bytes) const {
    return bytes / state_->BytesPerSample();
}

bool AvOutput::Open(const std::string& path, Container container, const VideoTrackSetup* video,
                    const AudioTrackSetup* audio, std::string* error) {
    State& s = *state_;
    s.container = container;
    // The tool reports failures itself; libav's informational lines (the AAC encoder's
    // closing statistics) would only clutter its output.
    av_log_set_level(AV_LOG_ERROR);
    // The chain stops at the first failure with its message in error. Tracks must be added before
    // StartFile, because the header describes them.
    return s.CreateContainer(path, error) && (!video || s.AddVideoTrack(*video, error)) &&
           (!audio || s.AddAudioTrack(*audio, error)) && s.StartFile(path, error);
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
    const AVRational base = s.video->time_base;
    s.packet->pts = VideoTicks(pts_us, base, s.video_rate);
    s.packet->dts = VideoTicks(dts_us, base, s.video_rate);
    s.packet->duration = VideoTicks(duration_us, base, s.video_rate);
    if (key) s.packet->flags |= AV_PKT_FLAG_KEY;
    return s.Write(s.packet, s.video, base, &s.last_video_ts, error);
}

bool AvOutput::WriteAudio(const uint8_t* pcm, size_t bytes, int64_t start_sample,
                          std::string* error) {
    State& s = *state_;
    if (!s.audio || !s.encoder) return true;
    const size_t samples = SamplesIn(bytes);
    if (samples == 0) return true;
    return s.encoder->Encode(pcm, samples, start_sample, error);
}

bool AvOutput::Finish(std::string* error) {
    State& s = *state_;
    if (!s.header_written) return false;
    if (s.encoder && !s.encoder->Finish(error)) return false;
    int rc = av_write_trailer(s.format);
    if (rc < 0) {
        *error = DescribeAvError(("cannot write " + s.out_path).c_str(), rc);
        return false;
    }
    // avio_closep reports the close only, not a failed flush of what it still buffered.
    avio_flush(s.format->pb);
    rc = s.format->pb->error;
    if (rc >= 0) rc = avio_closep(&s.format->pb);
    if (rc < 0) {
        *error = DescribeAvError(("cannot write " + s.out_path).c_str(), rc);
        return false;
    }
    return true;
}

}  // namespace wz::tool
