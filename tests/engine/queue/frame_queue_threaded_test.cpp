// Frame queue across threads: every entry delivered once and in order while control calls
// recycle and copy, and releases that wait until both sides are idle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "engine/queue/frame_queue.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace wz {
namespace {

constexpr uint32_t kJoinBoundMs = 10000;
constexpr int32_t kBufferSize = 64;

// Producer: numbers 1..count, each written into the whole buffer and into payload word 3
// (not used by the engine). Gives up when the queue stops running.
void Produce(FrameQueue& queue, uint32_t count) {
    for (uint32_t n = 1; n <= count;) {
        uint8_t* buffer = queue.AcquireFree();
        if (buffer == nullptr) {
            if (!queue.IsRunning()) return;
            platform::SleepMs(0);
            continue;
        }
        std::memcpy(buffer, &n, sizeof n);
        std::memset(buffer + sizeof n, static_cast<int>(n & 0xFF), kBufferSize - sizeof n);
        QueueEntry record;
        record.payload[2] = n;
        record.payload[kPictureWidthWord] = 4;
        record.payload[kPictureHeightWord] = 4;
        if (queue.Commit(record) == 1) ++n;
    }
}

struct Consumed {
    std::vector<uint32_t> numbers;
    bool buffer_matched_record = true;
};

void ConsumeUntil(FrameQueue& queue, const std::atomic<bool>& stop, Consumed& out) {
    for (;;) {
        QueueEntry record;
        if (queue.Peek(record) == 1) {
            uint32_t in_buffer = 0;
            std::memcpy(&in_buffer, record.buffer, sizeof in_buffer);
            if (in_buffer != record.payload[2] ||
                record.buffer[kBufferSize - 1] != static_cast<uint8_t>(in_buffer & 0xFF)) {
                out.buffer_matched_record = false;
            }
            out.numbers.push_back(record.payload[2]);
            queue.Consume();
        } else if (stop.load()) {
            return;
        } else {
            platform::SleepMs(0);
        }
    }
}

TEST(FrameQueueThreads, EveryEntryOnceAndInOrder) {
    constexpr uint32_t kCount = 5000;
    FrameQueue queue;
    queue.SetBufferSize(kBufferSize);
    ASSERT_EQ(queue.Allocate(4), 0);
    std::atomic<bool> produced{false};
    Consumed consumed;
    platform::Thread consumer;
    ASSERT_TRUE(consumer.Start([&] { ConsumeUntil(queue, produced, consumed); }));
    platform::Thread producer;
    ASSERT_TRUE(producer.Start([&] {
        Produce(queue, kCount);
        // Wait until all but the retained entry have been handed out.
        while (queue.FilledCount() > 1) platform::SleepMs(1);
        produced.store(true);
    }));
    ASSERT_TRUE(producer.JoinFor(kJoinBoundMs));
    ASSERT_TRUE(consumer.JoinFor(kJoinBoundMs));
    ASSERT_EQ(consumed.numbers.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(consumed.numbers[i], i + 1);
    EXPECT_TRUE(consumed.buffer_matched_record);
    EXPECT_EQ(queue.Free(), 0);
}

TEST(FrameQueueThreads, ControlCallsNeverPullABufferFromUnderEitherSide) {
    constexpr uint32_t kCount = 3000;
    FrameQueue queue;
    queue.SetBufferSize(kBufferSize);
    ASSERT_EQ(queue.Allocate(4), 0);
    std::atomic<bool> produced{false};
    std::atomic<bool> controls_stop{false};
    Consumed consumed;
    platform::Thread consumer;
    platform::Thread producer;
    platform::Thread control;
    ASSERT_TRUE(consumer.Start([&] { ConsumeUntil(queue, produced, consumed); }));
    ASSERT_TRUE(producer.Start([&] {
        Produce(queue, kCount);
        produced.store(true);
    }));
    std::atomic<int> copies{0};
    ASSERT_TRUE(control.Start([&] {
        std::vector<uint8_t> snapshot(FrameQueue::kSnapshotHeaderBytes + kBufferSize);
        while (!controls_stop.load()) {
            queue.RecycleAll();
            copies.fetch_add(queue.CopyOldest(snapshot.data(), snapshot.size()));
            copies.fetch_add(queue.CopyNewest(snapshot.data(), snapshot.size()));
            platform::SleepMs(0);
        }
    }));
    ASSERT_TRUE(producer.JoinFor(kJoinBoundMs));
    ASSERT_TRUE(consumer.JoinFor(kJoinBoundMs));
    controls_stop.store(true);
    ASSERT_TRUE(control.JoinFor(kJoinBoundMs));
    // Recycling drops queued entries, so some numbers are missing; those delivered still
    // come in order, once each, with the bytes their producer wrote.
    for (size_t i = 1; i < consumed.numbers.size(); ++i) {
        ASSERT_LT(consumed.numbers[i - 1], consumed.numbers[i]);
    }
    EXPECT_TRUE(consumed.buffer_matched_record);
    EXPECT_EQ(queue.Free(), 0);
}

// Free runs on a thread of its own; the test checks it has not returned while a side is
// busy, then frees that side and joins it with a bound.
class FreeWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue_.SetBufferSize(kBufferSize);
        ASSERT_EQ(queue_.Allocate(2), 0);
    }
    void StartFree() {
        ASSERT_TRUE(freeing_.Start([&] {
            queue_.Free();
            freed_.store(true);
        }));
    }
    FrameQueue queue_;
    platform::Thread freeing_;
    std::atomic<bool> freed_{false};
};

TEST_F(FreeWaitTest, FreeWaitsForReaderDone) {
    ASSERT_NE(queue_.AcquireFree(), nullptr);
    ASSERT_EQ(queue_.Commit(QueueEntry{}), 1);
    QueueEntry record;
    ASSERT_EQ(queue_.Peek(record), 1);  // never consumed
    StartFree();
    platform::SleepMs(50);  // several polls
    EXPECT_FALSE(freed_.load());
    EXPECT_TRUE(queue_.IsInitialised());
    queue_.ReaderDone();
    ASSERT_TRUE(freeing_.JoinFor(kJoinBoundMs));
    EXPECT_TRUE(freed_.load());
    EXPECT_FALSE(queue_.IsInitialised());
    EXPECT_EQ(queue_.FilledCount(), 0u);
}

TEST_F(FreeWaitTest, FreeWaitsForWriterDone) {
    ASSERT_NE(queue_.AcquireFree(), nullptr);  // never committed
    StartFree();
    platform::SleepMs(50);
    EXPECT_FALSE(freed_.load());
    queue_.WriterDone();
    ASSERT_TRUE(freeing_.JoinFor(kJoinBoundMs));
    EXPECT_FALSE(queue_.IsInitialised());
}

TEST(FrameQueueThreads, StoppingTheQueueReleasesAWaitingProducer) {
    FrameQueue queue;
    queue.SetBufferSize(kBufferSize);
    ASSERT_EQ(queue.Allocate(2), 0);
    platform::Thread producer;
    ASSERT_TRUE(producer.Start([&] { Produce(queue, 100); }));  // nobody consumes
    while (queue.FilledCount() < 2) platform::SleepMs(1);
    queue.SetRunning(0);
    ASSERT_TRUE(producer.JoinFor(kJoinBoundMs));
    EXPECT_EQ(queue.FilledCount(), 2u);
    EXPECT_EQ(queue.Free(), 0);
}

}  // namespace
}  // namespace wz
