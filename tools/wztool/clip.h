// The part of a stream that convert and extract copy: --from and --to (times or dates)
// resolved on the key-frame index. The copy starts at the key frame at or before --from
// (nothing is re-encoded, so it cannot start later; the pictures shown before that key
// frame that follow it in the stream are left out) and ends with the last picture at or
// before --to, together with the later references that picture needs (PacketTimer).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "command_line.h"
#include "stream_index.h"
#include "stream_reader.h"
#include "time_argument.h"

namespace wz::tool {

struct ClipRequest {
    std::optional<TimeArgument> from, to;
    bool whole() const { return !from && !to; }
};

struct ClipPlan {
    uint64_t start_offset = 0;   // where reading starts
    int32_t slot = -1;           // key frame of the index the copy starts at; -1 the whole stream
    int64_t end_us = INT64_MAX;  // last presentation time to copy, counted from the copy's start
};

// The help lines of --from and --to, a literal so that the commands' help texts can take it in.
#define WZ_TOOL_CLIP_HELP                                                                      \
    "  --from T    start at the key frame at or before T (copied as it is: the copy can begin\n" \
    "              up to one key-frame interval before T); its first timestamp is 0\n"          \
    "  --to T      end with the last picture at or before T (where that is a B frame, with\n" \
    "              the later picture it refers to); the sound is cut at the same times\n" \
    "              T is a presentation time, counted from the stream's first picture: seconds\n" \
    "              (90, 90.5), M:SS (1:30) or H:MM:SS.fff (01:02:03.5); or a date of the\n"    \
    "              stream's own clock, 2021-06-15T12:30:00. Both need a file: standard input\n" \
    "              cannot seek.\n"

// --from and --to as given.
struct ClipOptions {
    std::optional<std::string> from, to;
    void Declare(CommandLine& line) {
        line.Value("--from", &from);
        line.Value("--to", &to);
    }
};

// --from and --to as times or dates; false with a usage message.
bool ParseClip(const ClipOptions& options, ClipRequest* request, std::string* error);
// Builds the index when a range is asked for and resolves it. false with a message (a
// stream from standard input, a range outside the stream).
bool PlanClip(const ClipRequest& request, const InputFile& file, StreamIndex* index,
              ClipPlan* plan, std::string* error);

}  // namespace wz::tool
