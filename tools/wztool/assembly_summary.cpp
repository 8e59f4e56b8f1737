// The summary line of mux and sample.
#include "assembly_summary.h"

#include <cinttypes>
#include <cstdio>

namespace wz::tool {
namespace {

// Builds the one-line report of an assembled stream in pieces: frame counts by kind with the
// picture format, then the sound or its absence, then span, size and elapsed time. The frames are
// counted here, while the sound block count and the span come from the stream assembly helpers. An
// audio codec code without a name of its own is shown as plain "audio".
const char* SoundCodecName(uint32_t codec) {
    switch (codec) {
        case writer::kAudioUlaw: return "mu-law";
        case writer::kAudioAlaw: return "A-law";
        case writer::kAudioPcm16: return "PCM 16-bit";
        default: return "audio";
    }
}

}  // namespace

std::string AssemblySummary(const std::string& out_path, const std::string& format_name,
                            const VideoTrack& video, const AudioTrack& audio,
                            const std::string& sound_note, uint64_t bytes,
                            double elapsed_seconds) {
    uint64_t key = 0, p = 0, b = 0;
    for (const EsFrame& f : video.frames) {
        if (f.kind == writer::VideoKind::Key)
            ++key;
        else if (f.kind == writer::VideoKind::B)
            ++b;
        else
            ++p;
    }
    // One buffer serves all the pieces in turn; snprintf cuts a piece longer than 511 characters,
    // such as one with a very long path.
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s: %s format, %zu video frames (%" PRIu64 " key, %" PRIu64 " P, %" PRIu64
                  " B; %s %ux%u, %u fps)",
                  out_path.c_str(), format_name.c_str(), video.frames.size(), key, p, b,
                  video.encoding == 4 ? "H.264" : "MPEG-4", video.width, video.height,
                  video.frame_rate);
    std::string line = text;
    // Codec 0 marks a stream without sound.
    if (audio.codec != 0) {
        std::snprintf(text, sizeof text, ", %zu sound blocks (%s, 8000 Hz mono%s%s)",
                      SoundBlockCount(audio), SoundCodecName(audio.codec),
                      sound_note.empty() ? "" : ", ", sound_note.c_str());
        line += text;
    } else {
        line += ", no sound";
    }
    std::snprintf(text, sizeof text, ", span %.3f s, %" PRIu64 " bytes; %.2f s",
                  StreamSpanSeconds(video, audio), bytes, elapsed_seconds);
    return line + text;
}

}  // namespace wz::tool
