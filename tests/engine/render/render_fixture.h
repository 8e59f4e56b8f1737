// Shared helpers of the render object's tests: a recording callback, queue feeding, and
// waits with a bound.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/queue/frame_queue.h"
#include "platform/clock.h"
#include "engine/render/renderer.h"

namespace wz::render_test {

struct Delivery {
    uintptr_t user;
    uint32_t id;  // first four bytes of the delivered buffer
    uint32_t bytes, type, a, b, zero;
    std::thread::id thread;
};

// The client's callback; the user value is the recorder's address. While the gate is closed,
// a callback blocks until it opens (a stuck client).
class Recorder {
public:
    static void WZDEC_CALLBACK Callback(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                                        uint32_t a, uint32_t b, uint32_t zero) {
        auto* self = reinterpret_cast<Recorder*>(user);
        uint32_t id = 0;
        if (data != nullptr) std::memcpy(&id, data, sizeof id);
        {
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->deliveries_.push_back({user, id, bytes, type, a, b, zero, std::this_thread::get_id()});
        }
        self->count_.fetch_add(1);
        self->in_callback_.fetch_add(1);
        if (self->delay_ms_ > 0) platform::SleepMs(self->delay_ms_);
        while (!self->gate_open_.load()) platform::SleepMs(1);
        self->in_callback_.fetch_sub(1);
    }

    uintptr_t User() { return reinterpret_cast<uintptr_t>(this); }
    int Count() const { return count_.load(); }
    int InCallback() const { return in_callback_.load(); }
    void SetGateOpen(bool open) { gate_open_.store(open); }
    // Every callback takes at least ms: widens the window in which deliveries could overlap.
    void SetDelayMs(uint32_t ms) { delay_ms_.store(ms); }
    std::vector<Delivery> Deliveries() {
        std::lock_guard<std::mutex> guard(mutex_);
        return deliveries_;
    }
    std::vector<uint32_t> Ids() {
        std::vector<uint32_t> ids;
        for (const Delivery& d : Deliveries()) ids.push_back(d.id);
        return ids;
    }

private:
    std::mutex mutex_;
    std::vector<Delivery> deliveries_;  // guarded by mutex_
    std::atomic<int> count_{0};
    std::atomic<int> in_callback_{0};
    std::atomic<bool> gate_open_{true};
    std::atomic<uint32_t> delay_ms_{0};
};

inline std::vector<uint32_t> Sequence(uint32_t first, uint32_t last) {
    std::vector<uint32_t> ids;
    for (uint32_t id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

// Polls pred every millisecond for up to timeout_ms.
inline bool WaitUntil(const std::function<bool()>& pred, uint32_t timeout_ms = 20000) {
    const uint32_t started = platform::TickCount32();
    while (!pred()) {
        if (platform::TickCount32() - started > timeout_ms) return false;
        platform::SleepMs(1);
    }
    return true;
}

// Commits one buffer whose first four bytes are id; false when no buffer is free.
inline bool CommitId(FrameQueue& queue, uint32_t id, uint32_t word1, uint32_t word2, uint32_t word6 = 0) {
    uint8_t* buffer = queue.AcquireFree();
    if (buffer == nullptr) return false;
    std::memcpy(buffer, &id, sizeof id);
    QueueEntry record{};
    record.payload[0] = word1;
    record.payload[1] = word2;
    record.payload[5] = word6;
    return queue.Commit(record) == 1;
}

inline bool CommitPicture(FrameQueue& queue, uint32_t id) { return CommitId(queue, id, 352, 288); }

// Feeds ids first..last into a queue as fast as it takes them, as the decoding step does;
// between commits calls between (may be empty).
class Producer {
public:
    Producer(FrameQueue& queue, uint32_t first, uint32_t last, bool sound = false,
             std::function<void(uint32_t)> between = {})
        : thread_([&queue, first, last, sound, between = std::move(between), this] {
              for (uint32_t id = first; id <= last && !stop_.load(); ++id) {
                  while (!(sound ? CommitId(queue, id, 16, 8000, 100 + id) : CommitPicture(queue, id))) {
                      if (stop_.load()) return;
                      platform::SleepMs(1);
                  }
                  if (between) between(id);
              }
          }) {}
    ~Producer() {
        stop_.store(true);
        Join();
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs body on a thread of its own and ends the test program when it does not return within
// timeout_ms: a deadlock in a shutdown path fails instead of hanging.
inline void RunBounded(uint32_t timeout_ms, const std::function<void()>& body) {
    auto task = std::make_shared<std::packaged_task<void()>>(body);
    std::future<void> done = task->get_future();
    std::thread runner([task] { (*task)(); });
    if (done.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) {
        std::fprintf(stderr, "did not finish within %u ms: deadlock\n", timeout_ms);
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    runner.join();
    done.get();
}

}  // namespace wz::render_test
