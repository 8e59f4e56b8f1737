// Leading pictures by the codec's own picture order, as the timeline reads it.
#include "leading_pictures.h"

#include "decoders/mpeg4_vop_type.h"

namespace wz::tool {

bool LeadingPictures::Add(const WZ_FRAME_INFO& r) {
    if (r.payload_length == 0 || r.frame_type != WZ_FRAME_VIDEO) return false;
    const bool key = r.frame_subtype == WZ_VIDEO_KEY;
    if (state_ == State::kBeforeKey) {
        if (!key) return false;
        state_ = State::kOpen;
        encoding_ = r.encoding;
        if (r.encoding == WZ_VIDEO_H264) {
            const indexing::H264PictureInfo info = h264_.Read(r.payload, r.payload_length);
            // An IDR picture, or an order that cannot be read: shown first.
            if (!info.found || !info.poc_orders || info.idr) state_ = State::kSettled;
            key_poc_ = info.poc;
            held_.push(Held{info.poc, decode_number_, true});
        } else if (r.encoding != WZ_VIDEO_MPEG4) {
            state_ = State::kSettled;  // not reordered
        }
        ++decode_number_;
        return false;
    }
    if (state_ == State::kSettled || r.encoding != encoding_) {
        state_ = State::kSettled;
        return false;
    }
    if (encoding_ == WZ_VIDEO_MPEG4) {
        // The B-VOPs right after the key frame are shown before it; the first reference
        // after it settles its place.
        if (!key && decoders::ReadVopType(r.payload, r.payload_length) == decoders::VopType::B) return true;
        state_ = State::kSettled;
        return false;
    }
    return AddH264(r);
}

bool LeadingPictures::AddH264(const WZ_FRAME_INFO& r) {
    const uint32_t decode_number = decode_number_++;
    const bool key = r.frame_subtype == WZ_VIDEO_KEY;
    // The next key frame opens the next group: the first one's leading pictures lie before it.
    if (key || !h264_.OrderNeedsSlices()) {
        state_ = State::kSettled;
        return false;
    }
    const indexing::H264PictureInfo info = h264_.Read(r.payload, r.payload_length);
    if (!info.found || !info.poc_orders || info.idr) {
        // Taken in decode order, or a new order count: everything held is shown first.
        state_ = State::kSettled;
        return false;
    }
    const bool leading = info.poc < key_poc_;
    held_.push(Held{info.poc, decode_number, false});
    if (held_.size() > kReorderDepth) {
        if (held_.top().key) state_ = State::kSettled;
        held_.pop();
    }
    if (state_ == State::kSettled) held_ = {};
    return leading;
}

}  // namespace wz::tool
