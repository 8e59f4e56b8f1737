// Seeking to one picture with the index and decoding it through the playback API.
#include "picture_at.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <optional>

#include "places/delivered_places.h"

#include "playback_session.h"

namespace wz::tool {

namespace {
constexpr uint8_t kVopStartCode = 0xB6;
constexpr uint32_t kVopTypeB = 2;
}  // namespace

bool IsBFrame(const WZ_FRAME_INFO& r) {
    if (r.payload_length == 0 || r.frame_type != WZ_FRAME_VIDEO) return false;
    if (r.frame_subtype == WZ_VIDEO_B) return true;
    if (r.encoding != WZ_VIDEO_MPEG4 || r.frame_subtype == WZ_VIDEO_KEY) return false;
    const uint8_t* p = r.payload;
    for (uint32_t i = 0; i + 4 < r.payload_length; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == kVopStartCode)
            return (p[i + 4] >> 6) == kVopTypeB;  // vop_coding_type, the VOP's first 2 bits
    }
    return false;
}

void FrameWriter::Visit(const RecordVisit& v) {
    if (!v.offset_exact || v.offset <= cut_) return;
    Write(v.offset);
    const WZ_FRAME_INFO& r = v.record;
    const bool video = r.payload_length != 0 && r.frame_type == WZ_FRAME_VIDEO;
    const bool leading = leading_ && video && IsBFrame(r);
    if (video && !leading) leading_ = false;
    hide_ = leading;
}

void FrameWriter::Write(uint64_t end) {
    // The display is switched only around the leading B frames, from the writing thread
    // between two writes.
    if (hide_ != hidden_) {
        hidden_ = hide_;
        uint32_t display = hidden_ ? 0 : 1;
        dec_ctrl(port_, DEC_CTRL_SET_DISPLAY, &display);
    }
    write_(file_.data() + cut_, end - cut_);
    cut_ = end;
}

void FrameWriter::Finish() {
    if (cut_ < file_.size()) Write(file_.size());
    hide_ = false;
    if (hidden_) {
        uint32_t display = 1;
        dec_ctrl(port_, DEC_CTRL_SET_DISPLAY, &display);
        hidden_ = false;
    }
}

bool LocatePictureAt(const StreamIndex& index, int64_t time_us, uint32_t* slot, uint32_t* n) {
    if (index.count() == 0 || time_us < index.Get(0).time_us || time_us >= index.Duration())
        return false;
    *slot = index.SlotAt(time_us);
    // The group's pictures come at most one frame apart: the walk ends within the group
    // (or, past its last picture, at the next group's first picture, which is later).
    uint32_t at = 0;
    while (index.PictureTime(*slot, at + 1) <= time_us) ++at;
    *n = at;
    return true;
}

bool LocatePictureNumber(const StreamIndex& index, uint64_t number, uint32_t* slot,
                         uint32_t* n) {
    uint64_t before = 0;
    for (uint32_t s = 0; s < index.count(); ++s) {
        const WZIX_KEY_FRAME k = index.Get(s);
        const uint64_t group = k.group_pictures;
        if (group == WZIX_GROUP_OPEN || group == WZIX_GROUP_LONG || number < before + group) {
            // An open or very long group is the rest of the stream as far as counting goes.
            if (group != WZIX_GROUP_OPEN && group != WZIX_GROUP_LONG && number >= before + group)
                return false;
            *slot = s;
            *n = static_cast<uint32_t>(std::min<uint64_t>(number - before, UINT32_MAX));
            return true;
        }
        before += group;
    }
    return false;
}

bool DecodePictureAt(InputFile& file, const StreamIndex& index, uint32_t slot, uint32_t n,
                     DecodedPicture* out, std::string* error) {
    // Each picture delivered is placed on the timeline (its key frame and its position in
    // the group) as the Python package places it; the one at (slot, n) is wanted. When
    // damage took it, the nearest picture decoded on either side of it is taken instead.
    places::DeliveredPlaces placed(slot);
    struct Held {
        std::vector<uint8_t> i420;
        uint32_t width, height;
    };
    std::deque<Held> held;  // delivered, waiting for their places
    std::optional<DecodedPicture> before, after;
    const auto take_placed = [&] {
        std::optional<places::Place> place;
        while (!held.empty() && !after && placed.Next(&place)) {
            Held h = std::move(held.front());
            held.pop_front();
            if (!place) continue;  // beyond the timeline: nothing to say where it is
            DecodedPicture p;
            p.i420 = std::move(h.i420);
            p.width = h.width;
            p.height = h.height;
            p.slot = place->slot;
            p.n = place->n;
            const bool later = place->slot > slot || (place->slot == slot && place->n > n);
            const bool wanted = place->slot == slot && place->n == n;
            (later || wanted ? after : before) = std::move(p);
        }
    };
    std::optional<uint32_t> written_video;  // the valid video record the instance works on
    PlaybackSession::Callbacks callbacks;
    callbacks.picture = [&](const uint8_t* i420, uint32_t width, uint32_t height) {
        placed.Picture();
        held.push_back(Held{std::vector<uint8_t>(i420, i420 + size_t{width} * height * 3 / 2), width, height});
    };
    callbacks.no_picture = [&] { placed.NoPicture(written_video); };
    PlaybackSession session;
    PlaybackSession::Options options;
    options.direct_delivery = true;
    options.sound = false;
    if (!session.Open(options, &callbacks, error)) return false;
    dec_start(session.port());
    const WZIX_KEY_FRAME k = index.Get(slot);
    FrameWriter writer(file, k.offset, session.port(),
                       [&](uint8_t* data, uint64_t length) { session.Write(data, length); });
    std::optional<uint32_t> visited_video;  // the last valid video record visited
    VisitRecords(
        file,
        [&](const RecordVisit& v) {
            // One frame per write: Visit writes the frames before this record, the last
            // video one among them being the one the instance then works on.
            written_video = visited_video;
            if (const std::optional<uint32_t> number = placed.AddRecord(v.record)) visited_video = number;
            writer.Visit(v);
            take_placed();
            return !after;
        },
        nullptr, nullptr, k.offset);
    if (!after) {
        placed.Finish();
        written_video = visited_video;
        writer.Finish();
        session.EndOfInput();
        take_placed();
    }
    session.Close();
    const bool exact = after && after->slot == slot && after->n == n;
    if (!exact) {
        // The nearest of the pictures on either side.
        const int64_t target = index.PictureTime(slot, n);
        const auto distance = [&](const std::optional<DecodedPicture>& p) {
            return p ? std::llabs(index.PictureTime(p->slot, p->n) - target) : INT64_MAX;
        };
        if (distance(before) <= distance(after)) after = std::move(before);
    }
    if (!after) {
        *error = file.name() + ": no picture could be decoded from its key frame at offset " +
                 std::to_string(k.offset);
        return false;
    }
    *out = std::move(*after);
    out->nearest = !exact;
    out->time_us = index.PictureTime(out->slot, out->n, &out->date_us);
    return true;
}

}  // namespace wz::tool
