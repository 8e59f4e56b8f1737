// Building and reading the key-frame index of a stream file.
#include "stream_index.h"

#include <algorithm>

namespace wz::tool {
namespace {
// Steps of 1 MiB keep the cast of each length to uint32_t exact however large the file is, and set
// how often progress is called.
constexpr uint64_t kIndexChunkBytes = 1 << 20;
constexpr int64_t kMicrosPerMs = 1000;
}  // namespace

StreamIndex::~StreamIndex() {
    if (index_) WZIX_Free(index_);
}

bool StreamIndex::Build(const InputFile& file, const ProgressFn& progress, std::string* error) {
    // A second Build starts afresh. The freed pointer is overwritten at once, with null if
    // creation fails, so the destructor cannot free it twice.
    if (index_) WZIX_Free(index_);
    index_ = WZIX_Create();
    if (!index_) {
        *error = "out of memory for the key-frame index";
        return false;
    }
    for (uint64_t at = 0; at < file.size(); at += kIndexChunkBytes) {
        const uint64_t length = std::min(kIndexChunkBytes, file.size() - at);
        WZIX_Input(index_, file.data() + at, static_cast<uint32_t>(length));
        if (progress) progress(at + length, file.size());
    }
    WZIX_Finish(index_);
    if (count() == 0) {
        *error = "no video key frame in " + file.name();
        return false;
    }
    return true;
}

WZIX_KEY_FRAME StreamIndex::Get(uint32_t slot) const {
    // Zeroed first, so a call that writes nothing yields an all-zero key frame.
    WZIX_KEY_FRAME k{};
    WZIX_Get(index_, slot, &k);
    return k;
}

int64_t StreamIndex::PictureTime(uint32_t slot, uint32_t n, int64_t* date_us) const {
    int64_t time = 0;
    WZIX_PictureTime(index_, slot, n, &time, date_us);
    return time;
}

int64_t StreamIndex::Duration() const {
    int64_t d = 0;
    WZIX_Duration(index_, &d);
    return d;
}

int64_t StreamIndex::LastPictureTime() const {
    constexpr int64_t kMicrosPerSecond = 1'000'000;
    constexpr uint32_t kDefaultFrameRate = 25;
    // Without this, count() - 1 would wrap round to the highest uint32_t slot.
    if (count() == 0) return 0;
    const uint32_t rate = Get(count() - 1).frame_rate;
    // At 25 frames per second a duration of 10,000,000 gives 9,960,000. A rate of 0 must be
    // replaced before the division.
    return Duration() - kMicrosPerSecond / (rate == 0 ? kDefaultFrameRate : rate);
}

std::optional<int64_t> StreamIndex::FirstDate() const {
    int64_t d = 0;
    if (WZIX_FirstDate(index_, &d) != 0) return std::nullopt;
    return d;
}

std::optional<int64_t> StreamIndex::LastDate() const {
    int64_t d = 0;
    if (WZIX_LastDate(index_, &d) != 0) return std::nullopt;
    return d;
}

std::optional<int64_t> StreamIndex::TimeOf(const TimeArgument& a) const {
    // A plain time is only converted to microseconds; it is not checked against the index or the
    // duration.
    if (!a.is_date) return static_cast<int64_t>(a.time_ms) * kMicrosPerMs;
    const int64_t date = a.date_ms * kMicrosPerMs;
    const int32_t slot = WZIX_FindDate(index_, date);
    if (slot < 0) return std::nullopt;
    const WZIX_KEY_FRAME k = Get(static_cast<uint32_t>(slot));
    // With a key frame at time 60,000,000, a date 1,500,000 after its own gives 61,500,000. The
    // result is not clamped to the group's end, so a late date can lie past the last picture.
    return k.time_us + (date - k.date_us);
}

uint32_t StreamIndex::SlotAt(int64_t time_us) const {
    const int32_t slot = WZIX_FindTime(index_, time_us);
    // The negative result must be caught before the cast, which would turn it into a huge slot.
    return slot < 0 ? 0 : static_cast<uint32_t>(slot);
}

}  // namespace wz::tool
