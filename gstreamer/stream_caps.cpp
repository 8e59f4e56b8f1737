/*
 * Turns a parser record into a comparable format description, and that description into new caps,
 * which EnsurePad takes over. The demuxer compares descriptions from successive records and asks
 * for caps only when one differs or the pad does not exist yet. The sound output chosen here also
 * decides whether the demuxer copies the payload or decodes it.
 */
#include "stream_caps.h"

#include "decoders/audio_decoder.h"

namespace wz::gst {
namespace {
constexpr uint32_t kDefaultFrameRate = 25;
constexpr uint32_t kDefaultSampleRate = 8000;
}  // namespace

bool IsPlayableVideo(uint32_t encoding) {
    return encoding == WZ_VIDEO_H264 || encoding == WZ_VIDEO_MPEG4;
}

VideoFormat VideoFormatOf(const WZ_FRAME_INFO& key) {
    VideoFormat f;
    f.encoding = key.encoding;
    f.width = key.width;
    f.height = key.height;
    // A rate of 0 would become framerate 0/1, which GStreamer reads as variable.
    f.frame_rate = key.frame_rate == 0 ? kDefaultFrameRate : key.frame_rate;
    return f;
}

GstCaps* VideoCaps(const VideoFormat& f) {
    // Every code other than H.264 takes the MPEG-4 branch; the codec is not checked here.
    GstCaps* caps = f.encoding == WZ_VIDEO_H264
                        ? gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING,
                                              "byte-stream", "alignment", G_TYPE_STRING, "au", nullptr)
                        : gst_caps_new_simple("video/mpeg", "mpegversion", G_TYPE_INT, 4,
                                              "systemstream", G_TYPE_BOOLEAN, FALSE, nullptr);
    // An unknown size is left out rather than announced as 0.
    if (f.width > 0 && f.height > 0)
        gst_caps_set_simple(caps, "width", G_TYPE_INT, static_cast<int>(f.width), "height", G_TYPE_INT,
                            static_cast<int>(f.height), nullptr);
    gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, static_cast<int>(f.frame_rate), 1, nullptr);
    return caps;
}

SoundFormat SoundFormatOf(const WZ_FRAME_INFO& sound) {
    using namespace wz::decoders;
    SoundFormat f;
    f.encoding = sound.encoding;
    f.rate = sound.sample_rate == 0 ? kDefaultSampleRate : sound.sample_rate;
    // Must not stay 0: HandleSound divides by bytes_per_frame(), which is a multiple of the
    // channel count.
    f.channels = sound.channels == 0 ? 1 : sound.channels;
    switch (static_cast<int32_t>(sound.encoding)) {
        case kAudioSilent: f.output = SoundOutput::None; break;
        case kAudioMuLaw: f.output = SoundOutput::MuLaw; break;
        case kAudioALaw: f.output = SoundOutput::ALaw; break;
        default:
            // The width after decoding counts, not the record's own: 16 bits in stereo make 4
            // bytes per frame.
            f.output = DecodedBitsPerSample(static_cast<int32_t>(sound.encoding), sound.bits_per_sample) == 16
                           ? SoundOutput::Pcm16
                           : SoundOutput::Pcm8;
    }
    return f;
}

GstCaps* SoundCaps(const SoundFormat& f) {
    const int rate = static_cast<int>(f.rate), channels = static_cast<int>(f.channels);
    switch (f.output) {
        case SoundOutput::MuLaw:
            return gst_caps_new_simple("audio/x-mulaw", "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT,
                                       channels, nullptr);
        case SoundOutput::ALaw:
            return gst_caps_new_simple("audio/x-alaw", "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT,
                                       channels, nullptr);
        case SoundOutput::Pcm16:
        case SoundOutput::Pcm8:
        // None would be described as U8 below, but HandleSound drops such records before asking
        // for caps.
        case SoundOutput::None:
            break;
    }
    GstCaps* caps = gst_caps_new_simple(
        "audio/x-raw", "format", G_TYPE_STRING, f.output == SoundOutput::Pcm16 ? "S16LE" : "U8", "layout",
        G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT, channels, nullptr);
    // Raw audio with more than one channel needs a mask to say which speaker each channel feeds.
    if (channels == 2)  // front left and right
        gst_caps_set_simple(caps, "channel-mask", GST_TYPE_BITMASK, static_cast<guint64>(0x3), nullptr);
    return caps;
}

}  // namespace wz::gst
