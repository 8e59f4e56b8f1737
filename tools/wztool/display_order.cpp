// Display positions from the library's timeline, fed records made from the track's frames.
#include "display_order.h"

#include <memory>

#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

namespace wz::tool {

namespace {
struct TimelineFree {
    void operator()(void* t) const { WZIX_TimelineFree(t); }
};
}  // namespace

std::vector<uint32_t> DisplayPositions(const VideoTrack& video) {
    std::vector<uint32_t> positions(video.frames.size());
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<uint32_t>(i);
    const std::unique_ptr<void, TimelineFree> timeline(WZIX_TimelineCreate());
    if (!timeline) return positions;  // no memory: decode order, as before B frames
    int64_t first_key = -1;
    std::vector<uint32_t> fed;  // frame index by the timeline's decode number
    fed.reserve(video.frames.size());
    auto take = [&]() {
        WZIX_PICTURE picture;
        while (WZIX_TimelineNext(timeline.get(), &picture) == 1) {
            if (picture.decode_number >= fed.size() || first_key < 0) continue;
            positions[fed[picture.decode_number]] = static_cast<uint32_t>(first_key) + picture.number;
        }
    };
    for (size_t i = 0; i < video.frames.size(); ++i) {
        const EsFrame& frame = video.frames[i];
        WZ_FRAME_INFO record{};
        // The timeline reads the payload only during the call.
        record.payload = const_cast<uint8_t*>(frame.bytes.data());
        record.payload_length = static_cast<uint32_t>(frame.bytes.size());
        record.frame_type = WZ_FRAME_VIDEO;
        record.frame_subtype = frame.kind == writer::VideoKind::Key ? WZ_VIDEO_KEY
                               : frame.kind == writer::VideoKind::B ? WZ_VIDEO_B
                                                                    : WZ_VIDEO_P;
        record.encoding = video.encoding;
        record.frame_rate = video.frame_rate;
        record.width = video.width;
        record.height = video.height;
        if (record.payload_length == 0) continue;  // never a valid record
        if (first_key < 0 && frame.kind == writer::VideoKind::Key) first_key = static_cast<int64_t>(i);
        fed.push_back(static_cast<uint32_t>(i));
        WZIX_TimelineAdd(timeline.get(), &record);
        take();
    }
    WZIX_TimelineFinish(timeline.get());
    take();
    return positions;
}

}  // namespace wz::tool
