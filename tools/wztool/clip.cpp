// Resolving --from and --to on the key-frame index.
#include "clip.h"

namespace wz::tool {

namespace {

// One end of the clip, when given; false with a usage message.
bool ParseBound(const char* name, const std::optional<std::string>& text,
                std::optional<TimeArgument>* bound, std::string* error) {
    // An absent option leaves its bound empty and counts as success; the caller tells "not given"
    // from "wrong" by the return value alone.
    if (!text) return true;
    *bound = ParseTimeArgument(*text);
    if (*bound) return true;
    *error =
        std::string(name) + " takes a time (90, 1:30, 01:02:03.5) or a date (2021-06-15T12:30:00)";
    return false;
}

}  // namespace

bool ParseClip(const ClipOptions& options, ClipRequest* request, std::string* error) {
    // --to is parsed only after --from was good, so error holds the message of the first bad
    // option.
    return ParseBound("--from", options.from, &request->from, error) &&
           ParseBound("--to", options.to, &request->to, error);
}

bool PlanClip(const ClipRequest& request, const InputFile& file, StreamIndex* index,
              ClipPlan* plan, std::string* error) {
    *plan = ClipPlan{};
    // Without a range the default plan stands (offset 0, slot -1, no end) and the cost of building
    // the index is spared.
    if (request.whole()) return true;
    if (!file.seekable()) {
        *error = "--from and --to need a file: " + file.name() + " cannot seek";
        return false;
    }
    if (!index->Build(file, nullptr, error)) return false;
    int64_t from = 0;
    if (request.from) {
        // A date before the stream's first picture starts the copy at the stream's start.
        from = index->TimeOf(*request.from).value_or(0);
        if (from >= index->Duration()) {
            *error = "--from is past the end of " + file.name() + " (its last picture is at " +
                     FormatTimeMs(static_cast<uint64_t>(index->LastPictureTime() / 1000)) + ")";
            return false;
        }
    }
    int64_t to = INT64_MAX;
    if (request.to) {
        const auto t = index->TimeOf(*request.to);
        // A date before the first picture has no time on the index. --from falls back to 0 in that
        // case, but an end there would leave nothing to copy.
        if (!t) {
            *error = "--to is before the first picture of " + file.name();
            return false;
        }
        to = *t;
        // Equal bounds pass.
        if (to < from) {
            *error = "--to is before --from";
            return false;
        }
    }
    // From here times count from the chosen key frame instead of the stream's first picture, as
    // the copy's timestamps do. With key frames at 8 s and 12 s, --from 10 and --to 20 start at
    // the one at 8 s and give end_us = 12 s. An open end must stay INT64_MAX, the value convert
    // tests for "no end".
    const uint32_t slot = index->SlotAt(from);
    const WZIX_KEY_FRAME k = index->Get(slot);
    plan->start_offset = k.offset;
    plan->slot = static_cast<int32_t>(slot);
    plan->end_us = to == INT64_MAX ? INT64_MAX : to - k.time_us;
    return true;
}

}  // namespace wz::tool
