// Threads: start, timed join, joining from the thread itself, abandoning a stuck thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif
#include <sched.h>

#include "platform/thread.h"
#include "platform/thread_priority.h"
#include "wait_until.h"

namespace wz::platform {
namespace {

using test::WaitUntil;

// Runs small lambda bodies on threads and checks what the owning object reports while a body runs,
// after a join and after an abandon. Tests and bodies talk through atomics: a release flag holds a
// body in its loop while the test makes joins that must time out, and result flags are read once
// the body has finished. Joins that are expected to succeed share one generous bound, so a stuck
// body fails the test instead of hanging it.
constexpr uint32_t kJoinBoundMs = 10000;

TEST(Thread, JoinForTimesOutWhileTheBodyRunsAndJoinsOnceItEnds) {
    // Declared before the thread object and so destroyed after it; the body holds references to
    // both flags.
    std::atomic<bool> release{false};
    std::atomic<bool> ran{false};
    Thread thread;
    ASSERT_TRUE(thread.Start([&] {
        while (!release.load()) SleepMs(1);
        ran.store(true);
    }));
    EXPECT_TRUE(thread.IsAttached());
    EXPECT_FALSE(thread.Start([] {})) << "a second body while one runs";
    // The body cannot end before release is set, so both joins must time out however the threads
    // are scheduled. A timed-out join has to leave the thread attached, or the later join would
    // have nothing to wait for.
    EXPECT_FALSE(thread.JoinFor(0));
    EXPECT_FALSE(thread.JoinFor(5));
    release.store(true);
    ASSERT_TRUE(thread.JoinFor(kJoinBoundMs));
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(thread.IsAttached());
    EXPECT_TRUE(thread.JoinFor(0)) << "nothing attached";

    // The object can run a new body after a join.
    std::atomic<int> second{0};
    ASSERT_TRUE(thread.Start([&] { second.store(2); }));
    ASSERT_TRUE(thread.JoinFor(kJoinBoundMs));
    EXPECT_EQ(second.load(), 2);
}

TEST(Thread, TheBodyKnowsItsThreadAndCannotJoinItself) {
    Thread thread;
    // -1 marks a body that never stored its answer, so it cannot pass for 0 or 1.
    std::atomic<int> self_join{-1};
    std::atomic<int> is_current{-1};
    ASSERT_TRUE(thread.Start([&] {
        is_current.store(thread.IsCurrent() ? 1 : 0);
        self_join.store(thread.JoinFor(0) ? 1 : 0);
    }));
    ASSERT_TRUE(thread.JoinFor(kJoinBoundMs));
    EXPECT_EQ(is_current.load(), 1);
    EXPECT_EQ(self_join.load(), 0);
    EXPECT_FALSE(thread.IsCurrent());
}

TEST(Thread, AThrowingBodyEndsOnlyItsThread) {
    Thread thread;
    ASSERT_TRUE(thread.Start([] { throw std::runtime_error("body failure"); }));
    EXPECT_TRUE(thread.JoinFor(kJoinBoundMs));
}

TEST(Thread, AnAbandonedThreadRunsOnUntilItsBodyReturns) {
    // What the abandoned body touches must outlive it: shared ownership here.
    struct Flags {
        std::atomic<bool> release{false};
        std::atomic<bool> finished{false};
    };
    auto flags = std::make_shared<Flags>();
    Thread thread;
    ASSERT_TRUE(thread.Start([flags] {
        while (!flags->release.load()) SleepMs(1);
        flags->finished.store(true);
    }));
    EXPECT_FALSE(thread.JoinFor(5));
    thread.Abandon();
    EXPECT_FALSE(thread.IsAttached());
    EXPECT_TRUE(thread.JoinFor(0));
    ASSERT_TRUE(thread.Start([] {})) << "the object is free for a new thread";
    ASSERT_TRUE(thread.JoinFor(kJoinBoundMs));

    // No join can reach the first thread any more, so its end is seen by polling the shared flag.
    flags->release.store(true);
    EXPECT_TRUE(WaitUntil([&] { return flags->finished.load(); }));
}

#if defined(_WIN32)
// Windows: the thread's priority within its process.
int CurrentPolicy() {
    return GetThreadPriority(GetCurrentThread());
}
constexpr int kTimerPolicy = THREAD_PRIORITY_TIME_CRITICAL;
constexpr int kNormalPolicy = THREAD_PRIORITY_NORMAL;
#else
int CurrentPolicy() {
    // -1 matches neither policy constant below, so a query that stores nothing fails the
    // comparison.
    int policy = -1;
    sched_param parameters{};
    pthread_getschedparam(pthread_self(), &policy, &parameters);
    return policy;
}
constexpr int kTimerPolicy = SCHED_FIFO;
constexpr int kNormalPolicy = SCHED_OTHER;
#endif

TEST(Thread, ThreadsStartAtNormalPriorityEvenFromATimerPriorityThread) {
    std::atomic<int> raised{-1};
    std::atomic<int> raised_policy{-1};
    std::atomic<int> child_policy{-1};
    Thread outer;
    ASSERT_TRUE(outer.Start([&] {
        raised.store(RaiseCurrentThreadToTimerPriority() ? 1 : 0);
        raised_policy.store(CurrentPolicy());
        Thread inner;
        // The child samples its policy while the outer thread is still raised, because the
        // lowering waits for this join.
        if (inner.Start([&] { child_policy.store(CurrentPolicy()); })) inner.JoinFor(kJoinBoundMs);
        LowerCurrentThreadToNormalPriority();
    }));
    ASSERT_TRUE(outer.JoinFor(kJoinBoundMs));
    // Only a recorded 0 skips. A body that never stored leaves -1, goes on and fails the checks
    // below.
    if (raised.load() == 0) GTEST_SKIP() << "no privilege for real-time priority here";
    EXPECT_EQ(raised_policy.load(), kTimerPolicy);
    EXPECT_EQ(child_policy.load(), kNormalPolicy);
}

}  // namespace
}  // namespace wz::platform
