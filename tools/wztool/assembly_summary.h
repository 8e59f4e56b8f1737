// The summary line of the commands that write a stream (mux, sample): what went into OUT.
#pragma once

#include <cstdint>
#include <string>

#include "stream_assembly.h"

namespace wz::tool {

// "OUT: std format, 100 video frames (4 key, 96 P, 0 B; H.264 352x288, 25 fps),
//  100 sound blocks (mu-law, 8000 Hz mono[, sound_note]), span 4.000 s, 61234 bytes; 0.52 s"
std::string AssemblySummary(const std::string& out_path, const std::string& format_name,
                            const VideoTrack& video, const AudioTrack& audio,
                            const std::string& sound_note, uint64_t bytes,
                            double elapsed_seconds);

}  // namespace wz::tool
