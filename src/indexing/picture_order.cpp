#include "indexing/picture_order.h"

#include <algorithm>
#include <cstdint>

#include <wzdecode/wzsp.h>


namespace wz::indexing {
namespace {

// A decoder never holds more than 16 frames for reordering, so a picture is certain of its
// place once 16 later pictures have arrived.
constexpr size_t kH264ReorderDepth = 16;
// MPEG-4: slots waiting for a gap in the VOP times; beyond this many the oldest is shown.
constexpr size_t kMostWaitingSlots = 1024;

}  // namespace

namespace {

// Heap order: the picture shown first on top.
bool ShownLater(const PictureOrder::Held& a, const PictureOrder::Held& b) {
    return b.ShownBefore(a);
}

}  // namespace

void PictureOrder::Flush() {
    if (encoding_ == WZ_VIDEO_MPEG4) {
        FlushMpeg4Reference();
        ReleaseWaiting(waiting_.size());
        return;
    }
    if (!damaged_references_.empty()) PlaceDamagedReferences(latest_poc_ + 1);
    if (held_.size() > 1) std::sort(held_.begin(), held_.end(),
              [](const Held& a, const Held& b) { return a.ShownBefore(b); });
    for (const Held& h : held_) Release(h);
    held_.clear();
    ReleaseWaitingSlots();
}

void PictureOrder::Release(const Held& h) {
    if (h.count != kInvalidCount) {
        if (h.epoch == released_epoch_ && released_count_ != kInvalidCount &&
            h.count > released_count_) {
            const int64_t step = h.count - released_count_;
            // The slots of the gap this picture closes are shown before it, in decode order
            // (which is display order for all but B pyramids, whose pictures have the same
            // look to a count that is lost).
            if (count_step_ > 0 && !waiting_slots_.empty()) {
                size_t gap = static_cast<size_t>(std::min<int64_t>(
                    step / count_step_ - 1, static_cast<int64_t>(waiting_slots_.size())));
                if (gap > 0) {
                    released_.insert(released_.end(), waiting_slots_.begin(),
                                     waiting_slots_.begin() + static_cast<ptrdiff_t>(gap));
                    waiting_slots_.erase(waiting_slots_.begin(),
                                         waiting_slots_.begin() + static_cast<ptrdiff_t>(gap));
                }
            }
            if (count_step_ == 0 || step < count_step_) count_step_ = step;
        }
        released_epoch_ = h.epoch;
        released_count_ = h.count;
    }
    // A slot that waited for more pictures than any reorder spans: the gap it held has gone
    // by unseen (the counts around it were lost too). It is shown before this picture.
    if (!waiting_slots_.empty() &&
        h.picture.decode_number > waiting_slots_.front().decode_number + kH264ReorderDepth)
        ReleaseWaitingSlots();
    released_.push_back(h.picture);
}

void PictureOrder::LearnCountStep(int64_t count) {
    for (const Held& h : held_) {
        if (h.epoch != epoch_ || h.count == kInvalidCount || h.count == count) continue;
        const int64_t d = h.count < count ? count - h.count : h.count - count;
        if (count_step_ == 0 || d < count_step_) count_step_ = d;
    }
}

void PictureOrder::ReleaseWaitingSlots() {
    released_.insert(released_.end(), waiting_slots_.begin(), waiting_slots_.end());
    waiting_slots_.clear();
}

void PictureOrder::Reset() {
    held_.clear();
    released_.clear();
    h264_.Reset();
    damaged_references_.clear();
    waiting_slots_.clear();
    count_step_ = 0;
    released_count_ = kInvalidCount;
    released_epoch_ = -1;
    latest_poc_ = INT64_MIN;
    last_read_b_ = -1;
    epoch_ = 0;
    encoding_ = 0;
    settled_ = false;
    vop_clock_.Reset();
    waiting_.clear();
    held_ticks_.reset();
    held_key_serial_ = key_serial_ = 0;
    shown_ticks_.reset();
    slots_since_shown_ = 0;
    last_timed_ = damage_since_held_ = false;
}

void PictureOrder::Add(const DecodedPicture& picture, const uint8_t* payload, size_t size) {
    if (picture.encoding != encoding_) {
        Flush();
        encoding_ = picture.encoding;
    }
    if (picture.damaged) {
        AddDamaged(picture);
        return;
    }
    last_read_b_ = -1;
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
    // Key frames are always read (they carry the parameter sets). Between them, a stream
    // whose order count is its decode order (no B frames), or whose key frame could not be
    // read, is taken in decode order without reading its pictures.
    if (!picture.key && (!h264_.OrderNeedsSlices() || (keys_only_ && settled_))) {
        Flush();
        released_.push_back(picture);
        return;
    }
    const H264PictureInfo info = h264_.Read(payload, size);
    if (picture.key) settled_ = info.found && info.idr;
    if (!info.found && !picture.key && h264_.OrderNeedsSlices() && !held_.empty()) {
        // A picture of a reordered stream whose slice header cannot be read: no decoder can
        // decode it either. It holds a damaged picture's slot, which the gap its order count
        // leaves places, and is never shown.
        DecodedPicture slot = picture;
        slot.damaged = true;
        slot.b = true;  // without a count to place it, taken as the most frequent kind
        AddDamaged(slot);
        return;
    }
    if (!info.found || !info.poc_orders) {
        // Decode order is display order (or the order cannot be read: damaged input).
        Flush();
        released_.push_back(picture);
        return;
    }
    // A key frame whose order count is not behind every key frame still held has lost the
    // count's thread (damage took the pictures that carried it): it starts a new period, so
    // that key frames are shown in stream order whatever the count says.
    const bool new_period = info.idr || (picture.key && HoldsKeyNotBefore(info.poc));
    // Damaged references wait for the next picture shown after all so far: they are shown
    // right before it (after the B pictures decoded behind them).
    if (!damaged_references_.empty() && (new_period || info.poc > latest_poc_))
        PlaceDamagedReferences(new_period ? latest_poc_ + 1 : info.poc - 1);
    if (new_period) {
        Flush();
        ++epoch_;
        latest_poc_ = INT64_MIN;
    }
    LearnCountStep(info.poc);
    last_read_b_ = !picture.key && !new_period && info.poc < latest_poc_ ? 1 : 0;
    latest_poc_ = std::max(latest_poc_, info.poc);
    // An IDR picture is shown first of its period, whatever order count it carries: every
    // picture decoded before it is shown before it, and none decoded after it.
    Hold(Held{picture, epoch_, info.idr ? INT64_MIN : info.poc, info.poc});
}

void PictureOrder::Hold(const Held& held) {
    held_.push_back(held);
    std::push_heap(held_.begin(), held_.end(), ShownLater);
    if (held_.size() > kH264ReorderDepth) {
        std::pop_heap(held_.begin(), held_.end(), ShownLater);
        Release(held_.back());
        held_.pop_back();
    }
}

void PictureOrder::PlaceDamagedReferences(int64_t poc) {
    for (const DecodedPicture& d : damaged_references_) Hold(Held{d, epoch_, poc});
    damaged_references_.clear();
}

void PictureOrder::AddDamaged(const DecodedPicture& picture) {
    if (picture.encoding == WZ_VIDEO_MPEG4) {
        AddDamagedMpeg4(picture);
        return;
    }
    if (picture.encoding != WZ_VIDEO_H264 || (held_.empty() && damaged_references_.empty()) ||
        latest_poc_ == INT64_MIN) {
        released_.push_back(picture);  // in decode order, as the pictures around it
        return;
    }
    // Its order count is lost with its payload. Once the count's step is known, the gap the
    // slot leaves among the counts of the pictures around it shows its place.
    if (count_step_ > 0) {
        waiting_slots_.push_back(picture);
        return;
    }
    // Before that, by its kind: a B picture (or a frame lost without a record, most often
    // one) is shown right before the latest picture so far, a reference before the next
    // picture shown after all so far.
    if (picture.b) {
        Hold(Held{picture, epoch_, latest_poc_ - 1});
    } else {
        damaged_references_.push_back(picture);
    }
}

bool PictureOrder::HoldsKeyNotBefore(int64_t poc) const {
    return std::any_of(held_.begin(), held_.end(), [&](const Held& h) {
        return h.picture.key && h.epoch == epoch_ && h.poc >= poc;
    });
}

void PictureOrder::AddMpeg4(const DecodedPicture& picture, const uint8_t* payload, size_t size) {
    const Mpeg4VopClock::Stamp stamp = vop_clock_.Read(payload, size, picture.frame_rate);
    const bool b = !picture.key && !(keys_only_ && settled_) && stamp.read && stamp.b;
    std::optional<int64_t> ticks = stamp.ticks;
    // A time that makes no sense here places nothing: a B-VOP is shown after the picture
    // shown last, a reference after everything before it (a key frame whose time goes back
    // starts the clock afresh).
    if (vop_clock_.period() == 0) ticks.reset();
    if (ticks) {
        std::optional<int64_t> before = shown_ticks_;
        if (!b && held_ticks_ && (!before || *held_ticks_ > *before)) before = held_ticks_;
        if (before && *ticks <= *before) ticks.reset();
    }
    if (!ticks) PlaceWaitingByKind();
    last_timed_ = ticks.has_value();
    if (b) {
        last_read_b_ = 1;
        // Shown before the reference held back, unless a frame lost after that reference was
        // the one it is shown before: then its time lies after the held one's.
        if (ticks && damage_since_held_ && held_ticks_ && *ticks > *held_ticks_)
            FlushMpeg4Reference();
        ReleaseMpeg4(picture, ticks, key_serial_);
        return;
    }
    if (picture.key) {
        settled_ = false;
        last_read_b_ = 0;
        ++key_serial_;
    } else {
        if (!(keys_only_ && settled_)) last_read_b_ = 0;
        settled_ = true;  // a reference: the key frame's place is known
    }
    FlushMpeg4Reference();
    held_.push_back(Held{picture, 0, 0});
    held_ticks_ = ticks;
    held_key_serial_ = key_serial_;
    damage_since_held_ = false;
}

void PictureOrder::CountMpeg4(const uint8_t* payload, size_t size, uint32_t frame_rate) {
    std::optional<int64_t> ticks = vop_clock_.Read(payload, size, frame_rate).ticks;
    if (vop_clock_.period() == 0) ticks.reset();
    last_timed_ = ticks.has_value();
    // In display order the latest time counted is the one shown last.
    if (ticks && shown_ticks_ && *shown_ticks_ > *ticks) ticks = shown_ticks_;
    shown_ticks_ = ticks;
    slots_since_shown_ = 0;
}

void PictureOrder::AddDamagedMpeg4(const DecodedPicture& picture) {
    if (!last_timed_) {
        PlaceMpeg4ByKind(picture);
        return;
    }
    if (waiting_.size() >= kMostWaitingSlots) ReleaseWaiting(1);
    waiting_.push_back(WaitingSlot{picture, key_serial_});
    if (!held_.empty()) damage_since_held_ = true;
}

void PictureOrder::PlaceMpeg4ByKind(const DecodedPicture& picture) {
    if (picture.b) {
        ReleaseMpeg4(picture, std::nullopt, key_serial_);
    } else {
        FlushMpeg4Reference();
        held_.push_back(Held{picture, 0, 0});
        held_ticks_.reset();
        held_key_serial_ = key_serial_;
        settled_ = true;
    }
}

void PictureOrder::PlaceWaitingByKind() {
    if (waiting_.empty()) return;
    std::vector<WaitingSlot> slots;
    slots.swap(waiting_);
    for (const WaitingSlot& slot : slots) PlaceMpeg4ByKind(slot.picture);
}

void PictureOrder::ReleaseWaiting(size_t count) {
    count = std::min(count, waiting_.size());
    for (size_t i = 0; i < count; ++i) released_.push_back(waiting_[i].picture);
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<ptrdiff_t>(count));
    slots_since_shown_ += static_cast<uint32_t>(count);
}

void PictureOrder::ReleaseMpeg4(const DecodedPicture& picture, std::optional<int64_t> ticks,
                                uint32_t key_serial) {
    if (picture.damaged) {
        released_.push_back(picture);
        ++slots_since_shown_;
        return;
    }
    const int64_t period = vop_clock_.period();
    if (ticks && shown_ticks_ && *ticks > *shown_ticks_ && period > 0 && !waiting_.empty()) {
        // Whole frame periods from the picture shown last, rounded: the frames between.
        const int64_t frames = (*ticks - *shown_ticks_ + period / 2) / period;
        const int64_t between = std::min<int64_t>(frames - 1 - int64_t{slots_since_shown_},
                                                  static_cast<int64_t>(waiting_.size()));
        if (between > 0) ReleaseWaiting(static_cast<size_t>(between));
    }
    if (picture.key) {
        // Slots decoded before a key frame belong before it.
        size_t before_key = 0;
        while (before_key < waiting_.size() && waiting_[before_key].key_serial < key_serial)
            ++before_key;
        ReleaseWaiting(before_key);
    }
    released_.push_back(picture);
    shown_ticks_ = ticks;
    slots_since_shown_ = 0;
}

void PictureOrder::FlushMpeg4Reference() {
    if (held_.empty()) return;
    const DecodedPicture picture = held_.back().picture;
    held_.clear();
    const std::optional<int64_t> ticks = held_ticks_;
    held_ticks_.reset();
    ReleaseMpeg4(picture, ticks, held_key_serial_);
}

}  // namespace wz::indexing
