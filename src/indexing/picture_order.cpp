#include "indexing/picture_order.h"

#include <algorithm>

#include <wzdecode/wzsp.h>

#include "indexing/mpeg4_picture_order.h"

namespace wz::indexing {
namespace {

// A decoder never holds more than 16 frames for reordering, so a picture is certain of its
// place once 16 later pictures have arrived.
constexpr size_t kH264ReorderDepth = 16;

}  // namespace

void PictureOrder::Flush() {
    for (const Held& h : held_) released_.push_back(h.picture);
    held_.clear();
}

void PictureOrder::Reset() {
    held_.clear();
    released_.clear();
    h264_.Reset();
    epoch_ = 0;
    encoding_ = 0;
}

void PictureOrder::Add(const DecodedPicture& picture, const uint8_t* payload, size_t size) {
    if (picture.encoding != encoding_) {
        Flush();
        encoding_ = picture.encoding;
    }
    switch (picture.encoding) {
        case WZ_VIDEO_H264:
            AddH264(picture, payload, size);
            break;
        case WZ_VIDEO_MPEG4:
            AddMpeg4(picture, payload, size);
            break;
        default:
            released_.push_back(picture);
            break;
    }
}

void PictureOrder::AddH264(const DecodedPicture& picture, const uint8_t* payload, size_t size) {
    const H264PictureInfo info = h264_.Read(payload, size);
    if (!info.found || !info.poc_orders) {
        // Decode order is display order (or the order cannot be read: damaged input).
        Flush();
        released_.push_back(picture);
        return;
    }
    if (info.idr) {
        Flush();
        ++epoch_;
    }
    const Held entry{picture, epoch_, info.poc};
    auto later = std::upper_bound(held_.begin(), held_.end(), entry, [](const Held& a, const Held& b) {
        return a.epoch != b.epoch ? a.epoch < b.epoch : a.poc < b.poc;
    });
    held_.insert(later, entry);
    if (held_.size() > kH264ReorderDepth) {
        released_.push_back(held_.front().picture);
        held_.erase(held_.begin());
    }
}

void PictureOrder::AddMpeg4(const DecodedPicture& picture, const uint8_t* payload, size_t size) {
    if (!picture.key && ReadVopType(payload, size) == VopType::B) {
        released_.push_back(picture);  // shown before the reference held back
        return;
    }
    Flush();
    held_.push_back(Held{picture, 0, 0});
}

}  // namespace wz::indexing
