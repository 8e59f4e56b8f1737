// The part of a stream that convert and extract copy: --from and --to (times or dates)
// resolved on the key-frame index. The copy starts at the key frame at or before --from
// (nothing is re-encoded, so it cannot start later) and ends before the first picture that
// is no B frame and lies past --to in presentation order (a B frame past --to is left out
// with the picture it refers to).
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

// Where the copy ends, packet by packet in decode order.
class ClipEnd {
  public:
    explicit ClipEnd(int64_t end_us) : end_us_(end_us) {}
    // false for the first packet shown after every packet before it and past the end (no
    // B frame), and for every packet after it.
    bool Admit(int64_t pts_us) {
        if (ended_) return false;
        if (pts_us > end_us_ && pts_us > latest_) ended_ = true;
        latest_ = std::max(latest_, pts_us);
        return !ended_;
    }
    bool ended() const { return ended_; }

  private:
    int64_t end_us_;
    int64_t latest_ = INT64_MIN;
    bool ended_ = false;
};

// The help lines of --from and --to, a literal so that the commands' help texts can take it in.
#define WZ_TOOL_CLIP_HELP                                                                      \
    "  --from T    start at the key frame at or before T (copied as it is: the copy can begin\n" \
    "              up to one key-frame interval before T); its first timestamp is 0\n"          \
    "  --to T      end with the last picture at or before T\n"                                 \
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
