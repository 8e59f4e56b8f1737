// Seeking to one picture with the index and decoding it through the playback API.
#include "picture_at.h"

#include <algorithm>

#include "playback_session.h"

namespace wz::tool {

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
    uint32_t delivered = 0;
    bool got = false;
    PlaybackSession::Callbacks callbacks;
    callbacks.picture = [&](const uint8_t* i420, uint32_t width, uint32_t height) {
        if (delivered++ != n) return;
        out->i420.assign(i420, i420 + size_t{width} * height * 3 / 2);
        out->width = width;
        out->height = height;
        got = true;
    };
    PlaybackSession session;
    PlaybackSession::Options options;
    options.direct_delivery = true;
    options.sound = false;
    if (!session.Open(options, &callbacks, error)) return false;
    dec_start(session.port());
    const WZIX_KEY_FRAME k = index.Get(slot);
    // One frame per write, so that writing stops right after the picture came.
    uint64_t cut = k.offset;
    VisitRecords(
        file,
        [&](const RecordVisit& v) {
            if (!v.offset_exact || v.offset <= cut) return true;
            session.Write(file.data() + cut, v.offset - cut);
            cut = v.offset;
            return !got;
        },
        nullptr, nullptr, k.offset);
    if (!got && cut < file.size()) session.Write(file.data() + cut, file.size() - cut);
    if (!got) session.EndOfInput();
    session.Close();
    if (!got) {
        *error = file.name() + " gave only " + std::to_string(delivered) +
                 " pictures after its key frame at " + std::to_string(k.offset);
        return false;
    }
    out->slot = slot;
    out->n = n;
    out->time_us = index.PictureTime(slot, n, &out->date_us);
    return true;
}

}  // namespace wz::tool
