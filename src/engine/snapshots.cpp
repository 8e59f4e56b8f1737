// The snapshot commands' copies of the current or a queued picture, and the last picture
// kept in the snapshot block across resets.
#include <cstring>

#include "engine/playback_instance.h"
#include "platform/unaligned.h"

namespace wz {

namespace {

using platform::LoadU32;
using platform::StoreU32;

bool FitsSnapshotBlock(uint32_t width, uint32_t height) {
    return width <= parsing::kMaxPictureWidth && height <= parsing::kMaxPictureHeight;
}

// Whether a picture of this size fits a snapshot record of the largest size a client
// provides (DEC_SNAPSHOT_MAX_BYTES): a wider but lower picture may, a larger one never.
bool FitsSnapshotRecord(uint32_t width, uint32_t height) {
    return kSnapshotHeaderBytes + uint64_t{width} * height * 3 / 2 <= kSnapshotBlockBytes;
}

ControlOutcome NothingCopied(uint8_t* record) {
    StoreU32(record, 0);
    StoreU32(record + 4, 0);
    return ControlOutcome::Done(0);
}

}  // namespace

// Keeps the oldest queued picture (or, with none queued, the current picture) in the
// snapshot block, so that snapshots still show it once the queues are emptied.
void PlaybackInstance::KeepLastPicture() {
    uint8_t* block = snapshot_block_.get();
    if (FitsSnapshotBlock(session_->width, session_->height)) {
        const size_t bytes = size_t{session_->width} * session_->height * 3 / 2;
        if (render_.PictureQueue().CopyOldest(block, kSnapshotBlockBytes) == 1) {
            const uint32_t width = LoadU32(block);
            const uint32_t height = LoadU32(block + 4);
            if (width >= 1 && height >= 1 && FitsSnapshotBlock(width, height) &&
                width == session_->width && height == session_->height) {
                std::memmove(block, block + kSnapshotHeaderBytes, bytes);
            }
        } else if (session_->current_picture.load() != block) {
            std::memcpy(block, session_->current_picture.load(), bytes);
        }
    }
    session_->current_picture.store(block);
}

ControlOutcome PlaybackInstance::Snapshot(bool newest, void* argument) {
    if (!argument) return ControlOutcome::Done(0);
    auto* record = static_cast<uint8_t*>(argument);
    if (session_->first_picture_pending.load()) return NothingCopied(record);
    if (!session_->direct_delivery.load()) {
        FrameQueue& pictures = render_.PictureQueue();
        // The client's record has room for the largest picture it expects, at most a
        // snapshot block's worth.
        bool too_large = false;
        const int copied = newest ? pictures.CopyNewest(record, kSnapshotBlockBytes, &too_large)
                                  : pictures.CopyOldest(record, kSnapshotBlockBytes, &too_large);
        if (copied) return ControlOutcome::Done(1);
        // The queued picture asked for does not fit: another picture would not be the one
        // asked for, and the current one is no smaller.
        if (too_large) return NothingCopied(record);
    }
    platform::LockGuard guard(lock_);
    const uint8_t* current = session_->current_picture.load();
    // Never more than the client's record holds, whatever buffer the current picture is in.
    if (!FitsSnapshotRecord(session_->width, session_->height) ||
        (current == snapshot_block_.get() &&
         !FitsSnapshotBlock(session_->width, session_->height))) {
        return NothingCopied(record);
    }
    StoreU32(record, session_->width);
    StoreU32(record + 4, session_->height);
    std::memcpy(record + kSnapshotHeaderBytes, current,
                size_t{session_->width} * session_->height * 3 / 2);
    return ControlOutcome::Done(1);
}

}  // namespace wz
