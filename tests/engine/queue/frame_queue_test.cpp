// Frame queue semantics as tables of operation sequences on one thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/queue/frame_queue.h"

namespace wz {
namespace {

constexpr uint32_t kWidth = 4;
constexpr uint32_t kHeight = 2;
// A luma plane plus two quarter-size chroma planes gives 4 * 2 * 3 / 2 = 12 bytes, the same
// formula the picture size words imply when a snapshot is taken.
constexpr int32_t kPictureBytes = kWidth * kHeight * 3 / 2;  // 12
// Four bytes more than the picture, so buffer spacing and picture size differ: buffer 2 starts at
// offset 32, not 24.
constexpr int32_t kBufferSize = 16;
constexpr size_t kSnapshotBytes = FrameQueue::kSnapshotHeaderBytes + kPictureBytes;

// OpName uses the value of each enumerator as an index into its name table, so a new operation
// must be added at the same position in both.
enum class Op {
    Acquire,     // AcquireFree; expect = buffer index from the block start, or -1 for null;
                 // tag: written into the buffer
    Commit,      // Commit a record of the 4 x 2 picture last acquired; expect = result
    WriterDone,
    Peek,        // expect = result; tag = expected picture (first buffer byte), when 1
    Consume,     // expect = result
    ReaderDone,
    RecycleAll,  // expect = result (always 0)
    TryFree,     // expect = result
    CopyOldest,  // expect = result; tag = expected picture, when 1
    CopyNewest,
};

// Steps are written as positional aggregates, so the field order matters: {Op::Peek, 1, 1, 3, 0,
// 0} expects result 1 and picture 1, then 3 filled, 0 free and not starved. Fields left out keep
// their defaults, and a check left at -1 is skipped.
struct Step {
    Op op;
    int expect = 0;
    int tag = 0;
    // Checked after the step when not -1.
    int filled = -1;
    // A buffer handed to the writer still counts as free until Commit: with two buffers, one
    // committed and the other acquired, the counts are 1 filled and 1 free.
    int free = -1;
    // Becomes 1 after a Peek that finds nothing undelivered, even if a retained entry is still
    // filled, and is back to 0 once a Peek succeeds.
    int starved = -1;
    // Goes to 1 when RecycleAll drops an entry not yet delivered. Acquiring a buffer and giving it
    // back leaves it at 1; the next successful Commit clears it.
    int discarded = -1;  // DiscardedSinceCommit
};

struct Sequence {
    const char* name;
    int32_t buffers;
    std::vector<Step> steps;
};

std::string OpName(Op op) {
    const char* names[] = {"Acquire", "Commit",  "WriterDone", "Peek",       "Consume",
                           "ReaderDone", "RecycleAll", "TryFree", "CopyOldest", "CopyNewest"};
    return names[static_cast<int>(op)];
}

// Runs one table row against a new queue. A failed ASSERT returns from this function alone, so the
// remaining rows still run, and the two traces name the row and step that failed.
void RunSequence(const Sequence& sequence) {
    SCOPED_TRACE(sequence.name);
    FrameQueue queue;
    queue.SetBufferSize(kBufferSize);
    ASSERT_EQ(queue.Allocate(sequence.buffers), 0);
    uint8_t* block_start = queue.AcquireFree();  // the first free buffer is the block's start
    // Gives the probe buffer back uncommitted, so the sequence starts with the whole pool free and
    // buffer 0 first in line.
    queue.WriterDone();
    ASSERT_NE(block_start, nullptr);
    // Kept across steps because Commit reads the picture tag back through it. A refused Acquire
    // sets it to null, and the Commit after it then carries play time 0.
    uint8_t* acquired = nullptr;
    int step_number = 0;
    for (const Step& step : sequence.steps) {
        ++step_number;
        SCOPED_TRACE("step " + std::to_string(step_number) + " " + OpName(step.op));
        switch (step.op) {
            case Op::Acquire: {
                acquired = queue.AcquireFree();
                if (step.expect < 0) {
                    EXPECT_EQ(acquired, nullptr);
                    break;
                }
                ASSERT_NE(acquired, nullptr);
                // Turns the pointer into a buffer index: index 2 must lie 2 * 16 = 32 bytes after
                // the block start. This is how the table proves the order in which buffers are
                // reused.
                EXPECT_EQ(acquired - block_start, step.expect * kBufferSize);
                // The tag fills all 12 picture bytes, which lets the snapshot checks look at just
                // the first and last byte to see that the picture was copied whole.
                std::memset(acquired, step.tag, kPictureBytes);
                break;
            }
            case Op::Commit: {
                QueueEntry record;
                // Peek later expects a non-null buffer in the record it returns, so the queue has
                // to supply the pointer itself.
                record.buffer = nullptr;  // not read
                record.payload[kPictureWidthWord] = kWidth;
                record.payload[kPictureHeightWord] = kHeight;
                // The play time names the picture written into the acquired buffer.
                record.payload[kPlayTimeLowWord] = acquired != nullptr ? 1000u * acquired[0] : 0;
                // An arbitrary marker in a word unrelated to the picture; Peek must return it
                // unchanged, which shows the payload travels with its entry.
                record.payload[kSoundByteCountWord] = 0xFEEDu;
                EXPECT_EQ(queue.Commit(record), step.expect);
                // Holds for a refused Commit too: with no buffer acquired the result is 0 and the
                // writer still ends up idle.
                EXPECT_TRUE(queue.IsWriterIdle());
                break;
            }
            case Op::WriterDone: queue.WriterDone(); break;
            case Op::Peek: {
                QueueEntry record;
                EXPECT_EQ(queue.Peek(record), step.expect);
                if (step.expect == 1) {
                    ASSERT_NE(record.buffer, nullptr);
                    EXPECT_EQ(record.buffer[0], step.tag);
                    EXPECT_EQ(record.payload[kPictureWidthWord], kWidth);
                    EXPECT_EQ(record.payload[kPictureHeightWord], kHeight);
                    EXPECT_EQ(record.payload[kPlayTimeLowWord], 1000u * static_cast<uint32_t>(step.tag));
                    EXPECT_EQ(record.payload[kSoundByteCountWord], 0xFEEDu);
                    // A successful Peek leaves the reader busy until Consume or ReaderDone. During
                    // that time RecycleAll changes nothing and TryFree refuses.
                    EXPECT_FALSE(queue.IsReaderIdle());
                }
                break;
            }
            case Op::Consume:
                EXPECT_EQ(queue.Consume(), step.expect);
                // Checked for result 0 as well, since a Consume that finds nothing must not leave
                // the reader marked busy and block a later release.
                EXPECT_TRUE(queue.IsReaderIdle());
                break;
            case Op::ReaderDone: queue.ReaderDone(); break;
            // The result is 0 whether entries were recycled or a busy side prevented it, so the
            // table tells the two cases apart by the filled and free counts.
            case Op::RecycleAll: EXPECT_EQ(queue.RecycleAll(), step.expect); break;
            // Unlike Free, which waits for both sides, this returns at once: -1 while a buffer or
            // entry is out, 0 when the pool was released or there was none.
            case Op::TryFree: EXPECT_EQ(queue.TryFree(), step.expect); break;
            case Op::CopyOldest:
            case Op::CopyNewest: {
                // The 0xCC fill makes a refusal visible: the zero width and height expected below
                // can only come from the copy call writing them.
                std::vector<uint8_t> snapshot(kSnapshotBytes, 0xCC);
                const int result = step.op == Op::CopyOldest ? queue.CopyOldest(snapshot.data(), snapshot.size())
                                                             : queue.CopyNewest(snapshot.data(), snapshot.size());
                EXPECT_EQ(result, step.expect);
                uint32_t size[2];
                std::memcpy(size, snapshot.data(), sizeof size);
                if (step.expect == 1) {
                    EXPECT_EQ(size[0], kWidth);
                    EXPECT_EQ(size[1], kHeight);
                    EXPECT_EQ(snapshot[8], step.tag);
                    // Offset 8 + 12 - 1 = 19 is the last byte of the snapshot, so a copy cut short
                    // would still show 0xCC here.
                    EXPECT_EQ(snapshot[8 + kPictureBytes - 1], step.tag);
                } else {
                    EXPECT_EQ(size[0], 0u);
                    EXPECT_EQ(size[1], 0u);
                }
                break;
            }
        }
        if (step.filled >= 0) {
            EXPECT_EQ(queue.FilledCount(), static_cast<uint32_t>(step.filled));
        }
        if (step.free >= 0) {
            EXPECT_EQ(queue.FreeCount(), static_cast<uint32_t>(step.free));
        }
        if (step.starved >= 0) {
            EXPECT_EQ(queue.IsStarved(), step.starved == 1);
        }
        if (step.discarded >= 0) {
            EXPECT_EQ(queue.DiscardedSinceCommit(), step.discarded == 1);
        }
    }
    // Whatever the sequence left, the pool is released once both sides are idle.
    queue.WriterDone();
    // Several sequences end on a Peek with no Consume. Free waits for the reader, so without this
    // call it would never return on this single thread.
    queue.ReaderDone();
    EXPECT_EQ(queue.Free(), 0);
    EXPECT_FALSE(queue.IsInitialised());
}

// Shorthands: commit picture t into the next free buffer (index i).
std::vector<Step> Put(int index, int tag) {
    // Two steps, with no count checks of their own; rows that care about the counts check them in
    // a following step.
    return {{Op::Acquire, index, tag}, {Op::Commit, 1}};
}
// Flattens the parts into one list, and the step number in a failure message counts in that list:
// after three Put calls the next step is number 7.
std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The rows rest on one rule: Consume keeps the entry just delivered as a retained, still filled
// entry and frees the one retained before it. With three pictures in three buffers, filled and
// free go 3/0 after the first Consume, 2/1 after the second and 1/2 after the third. The last
// picture then stays filled, though Peek reports 0. Freed buffers join the tail of the free list,
// while a full recycle restores block order.
const Sequence kSequences[] = {
    {"n commits fill the pool in block order, then nothing is free", 3,
     Join({Put(0, 1), Put(1, 2), Put(2, 3),
           {{Op::Acquire, -1, 0, 3, 0}, {Op::Commit, 0, 0, 3, 0}}})},
    {"three pictures delivered in order, the last one retained", 3,
     Join({Put(0, 1), Put(1, 2), Put(2, 3),
           {{Op::Peek, 1, 1, 3, 0, 0},
            {Op::Consume, 1, 0, 3, 0},  // P1 retained
            {Op::Peek, 1, 2},
            {Op::Consume, 1, 0, 2, 1},  // P1 freed
            {Op::Peek, 1, 3},
            {Op::Consume, 1, 0, 1, 2},  // P2 freed, P3 retained
            {Op::Peek, 0, 0, 1, 2, 1},
            {Op::Consume, 0, 0, 1, 2},
            {Op::CopyOldest, 0},        // only the retained entry
            {Op::CopyNewest, 0}}})},
    {"starved, then fed again", 3,
     Join({Put(0, 1),
           {{Op::Peek, 1, 1, 1, 2, 0}, {Op::Consume, 1, 0, 1, 2}, {Op::Peek, 0, 0, 1, 2, 1}},
           Put(1, 2),
           {{Op::Peek, 1, 2, 2, 1, 0}, {Op::Consume, 1, 0, 1, 2}},
           // the freed P1 buffer went to the tail: the next free buffer is index 2
           Put(2, 3), Put(0, 4)})},
    {"copies need a second filled entry", 3,
     Join({Put(0, 1),
           {{Op::CopyOldest, 0}, {Op::CopyNewest, 0}},
           Put(1, 2), Put(2, 3),
           {{Op::CopyOldest, 1, 1}, {Op::CopyNewest, 1, 3},
            {Op::Peek, 1, 1}, {Op::Consume, 1},
            {Op::CopyOldest, 1, 1},     // the retained picture is the oldest
            {Op::Peek, 1, 2}, {Op::Consume, 1},
            {Op::CopyOldest, 1, 2}, {Op::CopyNewest, 1, 3}}})},
    {"recycling while the writer holds a buffer changes nothing", 2,
     Join({Put(0, 1),
           {{Op::Acquire, 1, 2}, {Op::RecycleAll, 0, 0, 1, 1},
            {Op::Commit, 1, 0, 2, 0},
            {Op::RecycleAll, 0, 0, 0, 2},
            {Op::Peek, 0, 0, 0, 2, 1}},
           Put(0, 5),  // back in block order
           {{Op::Peek, 1, 5}}})},
    {"recycling while the reader holds an entry changes nothing", 3,
     Join({Put(0, 1), Put(1, 2),
           {{Op::Peek, 1, 1}, {Op::RecycleAll, 0, 0, 2, 1},
            {Op::Consume, 1}, {Op::RecycleAll, 0, 0, 0, 3}},
           Put(0, 7),
           {{Op::Peek, 1, 7, 1, 2, 0}}})},
    {"TryFree refuses while an entry is out and releases after Consume", 2,
     Join({Put(0, 1),
           {{Op::Peek, 1, 1}, {Op::TryFree, -1, 0, 1, 1}, {Op::Consume, 1}, {Op::TryFree, 0, 0, 0, 0},
            {Op::TryFree, 0}}})},  // nothing left to release
    {"TryFree refuses while a buffer is out to the writer", 2,
     {{Op::Acquire, 0, 1}, {Op::TryFree, -1}, {Op::WriterDone}, {Op::TryFree, 0}}},
    {"giving an acquired buffer back keeps it first", 2,
     {{Op::Acquire, 0, 1}, {Op::WriterDone}, {Op::Acquire, 0, 2}, {Op::Commit, 1, 0, 1, 1}, {Op::Peek, 1, 2}}},
    {"Consume on an empty queue marks the reader idle", 2,
     {{Op::Consume, 0, 0, 0, 2}, {Op::TryFree, 0}}},
    {"a stopped consumer gives its entry back with ReaderDone", 2,
     Join({Put(0, 1), {{Op::Peek, 1, 1}, {Op::ReaderDone}, {Op::RecycleAll, 0, 0, 0, 2}}})},
    {"recycling throws undelivered entries away, which the next commit forgets", 3,
     Join({Put(0, 1),
           {{Op::Peek, 1, 1}, {Op::Consume, 1},
            // Only the retained (delivered) entry: nothing undelivered is lost.
            {Op::RecycleAll, 0, 0, 0, 3, -1, 0}},
           Put(0, 2), Put(1, 3),
           {{Op::RecycleAll, 0, 0, 0, 3, -1, 1},
            {Op::Acquire, 0, 4}, {Op::WriterDone, 0, 0, -1, -1, -1, 1},
            {Op::Acquire, 0, 4}, {Op::Commit, 1, 0, 1, 2, -1, 0}}})},
    {"one buffer: the retained picture leaves nothing free", 1,
     Join({Put(0, 1),
           {{Op::Peek, 1, 1}, {Op::Consume, 1, 0, 1, 0}, {Op::Acquire, -1},
            {Op::Peek, 0, 0, 1, 0, 1}, {Op::RecycleAll, 0, 0, 0, 1}},
           Put(0, 2)})},
};

TEST(FrameQueueSequences, Table) {
    for (const Sequence& sequence : kSequences) RunSequence(sequence);
}

TEST(FrameQueue, ConstructionDefaultsAndAllocateChecks) {
    FrameQueue queue;
    EXPECT_EQ(queue.BufferSize(), 152064);
    EXPECT_TRUE(queue.IsRunning());
    EXPECT_FALSE(queue.IsInitialised());
    // With no pool built, each call reports an empty result: null, 0 entries, or success for the
    // releases and the recycle.
    EXPECT_EQ(queue.AcquireFree(), nullptr);
    QueueEntry record;
    EXPECT_EQ(queue.Peek(record), 0);
    EXPECT_EQ(queue.Free(), 0) << "nothing built";
    EXPECT_EQ(queue.TryFree(), 0);
    EXPECT_EQ(queue.RecycleAll(), 0);

    EXPECT_EQ(queue.Allocate(0), -1);
    EXPECT_EQ(queue.Allocate(-3), -1);
    // A zero buffer size is refused just like a count of zero or less, and the queue stays
    // unbuilt, so the valid Allocate further down can still succeed.
    queue.SetBufferSize(0);
    EXPECT_EQ(queue.Allocate(2), -1);
    EXPECT_FALSE(queue.IsInitialised());

    queue.SetBufferSize(64);
    ASSERT_EQ(queue.Allocate(4), 0);
    EXPECT_EQ(queue.Count(), 4);
    EXPECT_EQ(queue.FreeCount(), 4u);
    EXPECT_EQ(queue.Allocate(4), -1) << "already built";

    // The running flag is switched here while the pool exists and can be set again; a producer
    // polls it to give up when no buffer is free.
    queue.SetRunning(0);
    EXPECT_FALSE(queue.IsRunning());
    queue.SetRunning(1);
    EXPECT_TRUE(queue.IsRunning());
}

TEST(FrameQueue, ReleasedPoolRebuildsWithANewBufferSize) {
    FrameQueue queue;
    queue.SetBufferSize(kBufferSize);
    ASSERT_EQ(queue.Allocate(2), 0);
    // Nothing is acquired or peeked, so the release succeeds at once. It has to come before the
    // next Allocate, which refuses while a pool exists.
    ASSERT_EQ(queue.TryFree(), 0);
    // A larger picture after a size change: the new buffers hold it whole.
    constexpr uint32_t kBigWidth = 16;
    constexpr uint32_t kBigHeight = 8;
    // 16 * 8 * 3 / 2 = 192 bytes, twelve times the old 16-byte buffer, so a pool rebuilt with the
    // old size could not hold it.
    constexpr int32_t kBigBytes = kBigWidth * kBigHeight * 3 / 2;
    queue.SetBufferSize(kBigBytes);
    ASSERT_EQ(queue.Allocate(3), 0);
    // Two commits are needed because a copy returns 0 with a single filled entry. The pictures are
    // filled with 0x40 and 0x41, so the newest one ends in 0x41.
    for (int i = 0; i < 2; ++i) {
        uint8_t* buffer = queue.AcquireFree();
        ASSERT_NE(buffer, nullptr);
        std::memset(buffer, 0x40 + i, kBigBytes);
        QueueEntry record;
        record.payload[kPictureWidthWord] = kBigWidth;
        record.payload[kPictureHeightWord] = kBigHeight;
        ASSERT_EQ(queue.Commit(record), 1);
    }
    std::vector<uint8_t> snapshot(FrameQueue::kSnapshotHeaderBytes + kBigBytes);
    ASSERT_EQ(queue.CopyNewest(snapshot.data(), snapshot.size()), 1);
    EXPECT_EQ(snapshot.back(), 0x41);
    // Reads the low byte of each little-endian size word; 16 and 8 both fit in one byte.
    EXPECT_EQ(snapshot[0], kBigWidth);
    EXPECT_EQ(snapshot[4], kBigHeight);
    // A target one byte short, or a picture larger than a buffer, is refused, not overrun.
    EXPECT_EQ(queue.CopyNewest(snapshot.data(), snapshot.size() - 1), 0);
    // The refused copy cleared the width, which held 16 from the successful copy before it.
    EXPECT_EQ(snapshot[0], 0);
    // Four bytes cannot hold even the two size words, so this checks the limit below the header
    // size.
    EXPECT_EQ(queue.CopyOldest(snapshot.data(), 4), 0);
    EXPECT_EQ(queue.Free(), 0);
}

// Commit accepts the claimed size without comparing it to the buffer; the copy is where the
// mismatch is caught.
TEST(FrameQueue, PictureLargerThanItsBufferIsNotCopied) {
    FrameQueue queue;
    queue.SetBufferSize(kBufferSize);
    ASSERT_EQ(queue.Allocate(2), 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(queue.AcquireFree(), nullptr);
        QueueEntry record;
        record.payload[kPictureWidthWord] = 64;  // 6144 bytes claimed in a 16-byte buffer
        record.payload[kPictureHeightWord] = 64;
        ASSERT_EQ(queue.Commit(record), 1);
    }
    // Large enough for the claimed picture, 8 + 6144 = 6152 bytes, and two entries are filled, so
    // neither a short target nor a missing second entry can explain the refusal.
    std::vector<uint8_t> snapshot(8 + 64 * 64 * 3 / 2, 0xCC);
    EXPECT_EQ(queue.CopyOldest(snapshot.data(), snapshot.size()), 0);
    EXPECT_EQ(snapshot[0], 0);
    EXPECT_EQ(queue.Free(), 0);
}

}  // namespace
}  // namespace wz
