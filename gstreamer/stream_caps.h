// What each output pad carries, from the records: the video codec and picture size of the
// latest key frame, the sound's coding, and the GStreamer caps that describe them.
#pragma once

#include <cstdint>

#include <gst/gst.h>
#include <wzdecode/wzsp.h>

namespace wz::gst {

struct VideoFormat {
    uint32_t encoding = 0;  // WZ_VIDEO_H264 or WZ_VIDEO_MPEG4
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frame_rate = 0;  // 0 is taken as 25, as the timeline does
    bool operator==(const VideoFormat&) const = default;
};

// Whether a video record's codec is one GStreamer can decode from us.
bool IsPlayableVideo(uint32_t encoding);
// From a key frame.
VideoFormat VideoFormatOf(const WZ_FRAME_INFO& key);
GstCaps* VideoCaps(const VideoFormat& format);

// How a sound record goes out: as it is (G.711, which GStreamer decodes itself), or turned
// into raw PCM by the library's own audio decoder (ADPCM, 8-bit codes) or copied (16-bit).
enum class SoundOutput { None, MuLaw, ALaw, Pcm16, Pcm8 };

struct SoundFormat {
    SoundOutput output = SoundOutput::None;
    uint32_t encoding = 0;  // the record's code
    uint32_t rate = 0;
    uint32_t channels = 0;
    bool operator==(const SoundFormat&) const = default;
    uint32_t bytes_per_frame() const {
        return channels * (output == SoundOutput::Pcm16 ? 2u : 1u);
    }
};

SoundFormat SoundFormatOf(const WZ_FRAME_INFO& sound);
GstCaps* SoundCaps(const SoundFormat& format);

}  // namespace wz::gst
