// Where each frame of a video track is shown: its place in display order, for dating the
// frames by their presentation time.
#pragma once

#include <cstdint>
#include <vector>

#include "stream_assembly.h"

namespace wz::tool {

// The display position of every frame (decode order in, one position per frame out), by
// the library's own timeline: H.264 by picture order count, MPEG-4 Part 2 by its B-VOPs.
// Positions count from the track's first frame as decode positions do: the first key
// frame keeps its decode position and the pictures after it are placed from there. A
// frame the timeline does not show (before the first key frame, or shown before it and
// referring to what came before) keeps its decode position.
std::vector<uint32_t> DisplayPositions(const VideoTrack& video);

}  // namespace wz::tool
