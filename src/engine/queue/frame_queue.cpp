// A bounded pool of equally sized buffers between one producer and one consumer.
#include "engine/queue/frame_queue.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/clock.h"

namespace wz {
namespace {

// Writing byte by byte fixes the header's layout whatever the host's byte order or the target's
// alignment: 352 is stored as 60 01 00 00 in hex.
void StoreLittleEndian32(uint8_t* target, uint32_t value) {
    for (int i = 0; i < 4; ++i) target[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// The pool block comes from calloc, so it has to go back through free rather than the default
// delete.
void FrameQueue::FreeBlock::operator()(uint8_t* block) const {
    std::free(block);
}

FrameQueue::~FrameQueue() {
    platform::LockGuard guard(lock_);
    ReleaseLocked();
}

uint32_t FrameQueue::FreeCount() const {
    platform::LockGuard guard(lock_);
    return free_count_;
}

uint32_t FrameQueue::UndeliveredCount() const {
    platform::LockGuard guard(lock_);
    return UndeliveredLocked();
}

// Needs lock_, because filled_count_ and fresh_ only make sense as a pair. With three filled
// entries the answer is 3 while the head is fresh, and 2 once the head is merely retained.
uint32_t FrameQueue::UndeliveredLocked() const {
    const uint32_t filled = filled_count_.load();
    if (filled == 0) return 0;
    return fresh_ != 0 ? filled : filled - 1;
}

// Overwrites both links, so the entry must already be out of any other list.
void FrameQueue::Append(EntryList& list, QueueEntry* entry) {
    entry->next = nullptr;
    entry->previous = list.tail;
    if (list.tail != nullptr) {
        list.tail->next = entry;
    } else {
        list.head = entry;
    }
    list.tail = entry;
}

QueueEntry* FrameQueue::PopHead(EntryList& list) {
    QueueEntry* entry = list.head;
    if (entry == nullptr) return nullptr;
    list.head = entry->next;
    if (list.head != nullptr) {
        list.head->previous = nullptr;
    } else {
        list.tail = nullptr;
    }
    entry->next = nullptr;
    entry->previous = nullptr;
    return entry;
}

int FrameQueue::Allocate(int32_t count) {
    const int32_t buffer_size = BufferSize();
    platform::LockGuard guard(lock_);
    if (IsInitialised() || count <= 0 || buffer_size <= 0) return -1;
    // The product of two positive 32-bit counts always fits 64 bits; the check after it matters
    // where size_t is narrower.
    const uint64_t block_bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(buffer_size);
    if (block_bytes > std::numeric_limits<size_t>::max()) return -1;
    count_ = count;
    pool_buffer_size_ = static_cast<size_t>(buffer_size);
    // Zeroed pages: a buffer never read before it is written still holds defined bytes,
    // and untouched pages of a large pool cost no memory.
    block_.reset(static_cast<uint8_t*>(
        std::calloc(static_cast<size_t>(count), static_cast<size_t>(buffer_size))));
    if (!block_) return -1;
    for (int32_t i = 0; i < count; ++i) {
        QueueEntry* entry = new (std::nothrow) QueueEntry;
        if (entry == nullptr) break;  // a smaller pool still works
        entry->buffer = block_.get() + static_cast<size_t>(i) * static_cast<size_t>(buffer_size);
        Append(free_, entry);
        ++free_count_;
    }
    initialised_.store(1);
    // discarded_ is not reset here, so a drop noted by an earlier release stays visible until the
    // next Commit.
    fresh_ = 1;
    reader_idle_.store(1);
    writer_idle_.store(1);
    starved_.store(0);
    return 0;
}

void FrameQueue::ReleaseLocked() {
    // Must come before the lists are emptied, since the answer depends on filled_count_ and
    // fresh_, both reset below.
    if (UndeliveredLocked() > 0) discarded_.store(1);
    while (QueueEntry* entry = PopHead(filled_)) delete entry;
    fresh_ = 1;
    while (QueueEntry* entry = PopHead(free_)) delete entry;
    block_.reset();
    pool_buffer_size_ = 0;
    free_count_ = 0;
    filled_count_.store(0);
    initialised_.store(0);
}

int FrameQueue::Free() {
    if (!IsInitialised()) return 0;
    for (;;) {
        {
            // The idle test and the release share one hold of the lock. AcquireFree and Peek clear
            // their idle flags under the same lock, so neither side can take a buffer in between.
            platform::LockGuard guard(lock_);
            if (BothSidesIdle()) {
                ReleaseLocked();
                return 0;
            }
        }
        // Sleeps with the lock released; otherwise a busy side could never enter Commit or Consume
        // to become idle again.
        platform::SleepMs(kPollMs);
    }
}

int FrameQueue::TryFree() {
    if (!IsInitialised()) return 0;
    platform::LockGuard guard(lock_);
    if (!BothSidesIdle()) return -1;
    ReleaseLocked();
    return 0;
}

int FrameQueue::RecycleAll() {
    platform::LockGuard guard(lock_);
    if (!IsInitialised() || !BothSidesIdle()) return 0;
    if (UndeliveredLocked() > 0) discarded_.store(1);
    // The entries are relinked rather than freed and allocated again: the same pool, built
    // exactly as Allocate builds it, without a way to fail.
    EntryList all;
    while (QueueEntry* entry = PopHead(free_)) Append(all, entry);
    while (QueueEntry* entry = PopHead(filled_)) Append(all, entry);
    size_t index = 0;
    free_count_ = 0;
    while (QueueEntry* entry = PopHead(all)) {
        // Buffers are dealt out afresh by position, whichever entry held them before: with
        // 100-byte buffers the first three entries get offsets 0, 100 and 200. This is why both
        // sides must be idle, as a buffer still in use would be handed out again.
        entry->buffer = block_.get() + index * pool_buffer_size_;
        Append(free_, entry);
        ++free_count_;
        ++index;
    }
    filled_count_.store(0);
    fresh_ = 1;
    return 0;
}

uint8_t* FrameQueue::AcquireFree() {
    platform::LockGuard guard(lock_);
    if (free_.head == nullptr) return nullptr;
    // Cleared only when a buffer is really handed out, so a null result leaves the pool
    // releasable. A second call before Commit returns the same buffer.
    writer_idle_.store(0);
    return free_.head->buffer;
}

int FrameQueue::Commit(const QueueEntry& record) {
    platform::LockGuard guard(lock_);
    writer_idle_.store(1);
    // This is the entry AcquireFree showed: Consume only appends at the tail, and RecycleAll and
    // the releases stand back while the writer is busy.
    QueueEntry* entry = PopHead(free_);
    if (entry == nullptr) return 0;
    --free_count_;
    // Only the payload is copied; the entry keeps its own buffer, which the producer has already
    // filled in place.
    std::memcpy(entry->payload, record.payload, sizeof entry->payload);
    Append(filled_, entry);
    filled_count_.store(filled_count_.load() + 1);
    discarded_.store(0);
    return 1;
}

int FrameQueue::Peek(QueueEntry& record) {
    platform::LockGuard guard(lock_);
    const uint32_t filled = filled_count_.load();
    const QueueEntry* candidate = nullptr;
    if (filled > 0) {
        if (fresh_ != 0) {
            // A fresh head has not been delivered, so it is next. Otherwise the head is the
            // retained entry and the one behind it is next; with only the retained entry left,
            // nothing is handed out.
            candidate = filled_.head;
        } else if (filled > 1) {
            candidate = filled_.head->next;
        }
    }
    if (candidate == nullptr) {
        starved_.store(1);
        return 0;
    }
    // Only the pointer is passed on, so the bytes stay valid just until the reader is marked idle.
    // A repeated Peek without Consume gives the same entry.
    record.buffer = candidate->buffer;
    std::memcpy(record.payload, candidate->payload, sizeof record.payload);
    starved_.store(0);
    reader_idle_.store(0);
    return 1;
}

// With A and B committed, the first Consume only clears fresh_, leaving A retained. After Peek
// hands out B, the second Consume frees A and B becomes the retained head.
int FrameQueue::Consume() {
    platform::LockGuard guard(lock_);
    reader_idle_.store(1);
    const uint32_t filled = filled_count_.load();
    if (filled == 0) return 0;
    if (fresh_ != 0) {
        fresh_ = 0;  // the head, just delivered, is now the retained entry
        return 1;
    }
    // Only the retained entry is left, and it stays so that the last delivered picture remains
    // readable.
    if (filled == 1) return 0;
    QueueEntry* retained = PopHead(filled_);
    filled_count_.store(filled - 1);
    // Goes to the tail because the producer may be filling the head of the free list, which Commit
    // expects to find still first.
    Append(free_, retained);
    ++free_count_;
    return 1;
}

// Callers hold lock_ throughout the copy, so the entry cannot be recycled or released while its
// bytes are read.
int FrameQueue::CopyEntryLocked(const QueueEntry* entry, uint8_t* target, size_t capacity,
                                bool* too_large) const {
    if (too_large != nullptr) *too_large = false;
    if (target == nullptr || capacity < kSnapshotHeaderBytes) return 0;
    // Zeroing the size first means every later early return leaves a 0 x 0 record instead of stale
    // dimensions.
    StoreLittleEndian32(target, 0);
    StoreLittleEndian32(target + 4, 0);
    if (filled_count_.load() <= 1 || entry == nullptr) return 0;
    const uint32_t width = entry->payload[kPictureWidthWord];
    const uint32_t height = entry->payload[kPictureHeightWord];
    // A 352 x 288 picture gives 152064 bytes, so the target needs 152072 with the header.
    const uint64_t picture_bytes = static_cast<uint64_t>(width) * height * 3 / 2;
    // The first test keeps the read inside the entry's buffer, the second keeps the write inside
    // the target. The subtraction cannot wrap, as capacity was checked against the header size
    // above.
    if (picture_bytes > pool_buffer_size_ || picture_bytes > capacity - kSnapshotHeaderBytes) {
        if (too_large != nullptr) *too_large = true;
        return 0;
    }
    StoreLittleEndian32(target, width);
    StoreLittleEndian32(target + 4, height);
    std::memcpy(target + kSnapshotHeaderBytes, entry->buffer, static_cast<size_t>(picture_bytes));
    return 1;
}

int FrameQueue::CopyOldest(uint8_t* target, size_t capacity, bool* too_large) {
    platform::LockGuard guard(lock_);
    return CopyEntryLocked(filled_.head, target, capacity, too_large);
}

// The tail may still be waiting for delivery, so this picture can be ahead of what the client has
// been shown.
int FrameQueue::CopyNewest(uint8_t* target, size_t capacity, bool* too_large) {
    platform::LockGuard guard(lock_);
    return CopyEntryLocked(filled_.tail, target, capacity, too_large);
}

}  // namespace wz
