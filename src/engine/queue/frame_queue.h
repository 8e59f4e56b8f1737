// A bounded pool of equally sized buffers between one producer (decoding) and one consumer
// (the frame timer or the sound thread), handing buffers over without copying them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/queue/queue_entry.h"
#include "platform/lock.h"

namespace wz {

// Entries live in two doubly linked lists: the free list (buffers the producer may fill;
// the first one is what AcquireFree hands out) and the filled list (committed buffers in
// commit order, head oldest). The entry handed to the consumer last stays at the head of
// the filled list (the "retained" entry) until the next one has been delivered and
// consumed, so the last delivered picture stays readable; a pool of n buffers therefore
// holds at most n - 1 undelivered entries once delivery has begun.
//
// Producer: AcquireFree, write the buffer, then Commit or WriterDone.
// Consumer: Peek, read the buffer, then Consume (or ReaderDone when it is stopped).
// Control (any thread): RecycleAll, TryFree, Free, SetRunning; SetBufferSize and Allocate
// only while the pool is released. RecycleAll, TryFree and Free touch the lists only while
// neither side holds a buffer (both idle flags set), so a buffer is never pulled from
// under a decoder or a callback. All waiting is polling with 10 ms sleeps.
class FrameQueue {
  public:
    static constexpr int32_t kDefaultBufferSize = 352 * 288 * 3 / 2;
    static constexpr uint32_t kPollMs = 10;
    // Width and height words, then the picture: the snapshot record's header.
    static constexpr size_t kSnapshotHeaderBytes = 8;

    FrameQueue() = default;
    // Releases a pool still built, without waiting for the sides: callers release it with
    // Free or TryFree first.
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Lock-free word accessors; readers tolerate a stale value (they poll).
    void SetBufferSize(int32_t bytes) { buffer_size_.store(bytes); }
    int32_t BufferSize() const { return buffer_size_.load(); }
    void SetRunning(uint32_t flag) { running_.store(flag); }
    bool IsRunning() const { return running_.load() != 0; }
    uint32_t FilledCount() const { return filled_count_.load(); }
    // The producer gives back an acquired buffer without committing it (it stays first in
    // the free list).
    void WriterDone() { writer_idle_.store(1); }
    // The consumer is stopped and holds no entry any more.
    void ReaderDone() { reader_idle_.store(1); }
    bool IsWriterIdle() const { return writer_idle_.load() != 0; }
    bool IsReaderIdle() const { return reader_idle_.load() != 0; }
    // Set when Peek found nothing to hand out, cleared when it hands an entry out; the live
    // play mode also clears it.
    bool IsStarved() const { return starved_.load() != 0; }
    void ClearStarved() { starved_.store(0); }
    bool IsInitialised() const { return initialised_.load() != 0; }

    int32_t Count() const { return count_; }  // buffers requested by the last Allocate
    uint32_t FreeCount() const;               // locked
    // Committed entries not yet delivered and consumed (the retained entry excluded; an
    // entry in delivery still counts). Locked.
    uint32_t UndeliveredCount() const;
    // True when RecycleAll or a release threw undelivered entries away and nothing has
    // been committed since: what was last queued was dropped, not delivered.
    bool DiscardedSinceCommit() const { return discarded_.load() != 0; }

    // Builds the pool: one block of count x buffer size bytes and count entries over it in
    // block order. -1 when count or the buffer size is not positive, their product does not
    // fit in memory, the block cannot be allocated, or a pool is built already (nothing
    // changes). When an entry cannot be allocated the pool has fewer buffers. Else 0.
    int Allocate(int32_t count);

    // Waits (10 ms polls) until both sides are idle, then releases the pool. Always 0.
    int Free();
    // Releases the pool when both sides are idle: 0 (also when nothing was built); -1 and
    // no change when a side is busy.
    int TryFree();
    // When both sides are idle: every buffer becomes free again, in block order, and
    // nothing is queued. Otherwise nothing. Always 0.
    int RecycleAll();

    // The first free buffer (it stays in the free list until Commit), or null when none.
    uint8_t* AcquireFree();
    // Queues the acquired buffer with the record's six payload words (its buffer field is
    // not read). 1, or 0 when the free list is empty. Marks the writer idle either way.
    int Commit(const QueueEntry& record);
    // Hands out the next undelivered entry: its buffer and payload words into record.
    // 1 when handed out, 0 when there is none (starved is then set).
    int Peek(QueueEntry& record);
    // Ends the consumer's use of what Peek handed out: the delivered entry becomes the
    // retained one and the previously retained entry goes back to the free list. Marks
    // the reader idle. 1 when the filled list changed state, else 0.
    int Consume();

    // Write a snapshot record (width, height as u32, then width x height x 3 / 2 picture
    // bytes) of the oldest (the retained or next) or newest (last committed) filled entry,
    // when at least two entries are filled: 1. Otherwise, and when the picture would not
    // fit the entry's buffer or capacity bytes at target, width and height 0 (when
    // capacity allows) and 0.
    // too_large, when given, tells whether a picture was there to copy but did not fit.
    int CopyOldest(uint8_t* target, size_t capacity, bool* too_large = nullptr);
    int CopyNewest(uint8_t* target, size_t capacity, bool* too_large = nullptr);

  private:
    struct EntryList {
        QueueEntry* head = nullptr;
        QueueEntry* tail = nullptr;
    };
    struct FreeBlock {
        void operator()(uint8_t* block) const;
    };

    static void Append(EntryList& list, QueueEntry* entry);
    static QueueEntry* PopHead(EntryList& list);
    bool BothSidesIdle() const { return IsWriterIdle() && IsReaderIdle(); }
    void ReleaseLocked();
    uint32_t UndeliveredLocked() const;
    int CopyEntryLocked(const QueueEntry* entry, uint8_t* target, size_t capacity,
                        bool* too_large) const;

    mutable platform::Lock lock_;

    // Guarded by lock_.
    std::unique_ptr<uint8_t, FreeBlock> block_;
    EntryList free_;
    EntryList filled_;
    uint32_t free_count_ = 0;
    uint32_t fresh_ = 1;  // the head of the filled list has not been handed out yet
    int32_t count_ = 0;
    size_t pool_buffer_size_ = 0;  // bytes per buffer of the built pool (0: none)

    // Written under lock_ or, where the comment on the accessor says so, without it; read
    // without it. Single words.
    std::atomic<uint32_t> filled_count_{0};  // the retained entry included
    std::atomic<uint32_t> initialised_{0};
    std::atomic<uint8_t> starved_{0};
    std::atomic<uint8_t> writer_idle_{0};  // 0 while an acquired buffer is out
    std::atomic<uint8_t> reader_idle_{0};  // 0 while a peeked entry is out
    std::atomic<uint8_t> discarded_{0};    // see DiscardedSinceCommit

    // Written and read without lock_.
    std::atomic<uint32_t> running_{1};
    std::atomic<int32_t> buffer_size_{kDefaultBufferSize};
};

}  // namespace wz
