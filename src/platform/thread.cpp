// A thread with a timed join.
#include "platform/thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"
#include "platform/thread_priority.h"

#if defined(_WIN32)
#include <pthread.h>
#include <windows.h>
#endif

namespace wz::platform {
#if defined(_WIN32)
namespace {
// How long a join waits for the exit of a thread whose body has returned.
constexpr DWORD kExitWaitMs = 200;
}  // namespace
#endif

struct Thread::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;   // guarded by mutex: the new thread has begun to run
    bool launched = false;  // guarded by mutex: the owner has stored the std::thread
    bool ended = false;     // guarded by mutex: the body has returned
    std::thread::id id;     // written before launched is set, read-only afterwards
};

Thread::~Thread() {
    if (!thread_.joinable()) return;
    if (IsCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

bool Thread::Start(std::function<void()> body) {
    if (thread_.joinable() || !body) return false;
    try {
        auto shared = std::make_shared<Shared>();
        std::thread started([shared, body = std::move(body)]() {
            {
                // The body may call IsCurrent/Abandon on this object at once: wait until
                // the owner has finished storing the std::thread.
                std::unique_lock<std::mutex> lock(shared->mutex);
                shared->running = true;
                shared->changed.notify_all();
                shared->changed.wait(lock, [&] { return shared->launched; });
            }
            LowerCurrentThreadToNormalPriority();
            try {
                body();
            } catch (...) {
                // A body that throws ends its thread; the process goes on.
            }
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->ended = true;
            }
            shared->changed.notify_all();
        });
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->id = started.get_id();
            thread_ = std::move(started);
            shared_ = std::move(shared);
            shared_->launched = true;
        }
        shared_->changed.notify_all();
        // Returns once the new thread runs. On Windows a new thread first passes the loader
        // (the libraries' thread-attach notifications, under the loader lock): one still in
        // there when a host unloads the library could never be stopped by the detach, which
        // holds that lock.
        std::unique_lock<std::mutex> lock(shared_->mutex);
        shared_->changed.wait(lock, [&] { return shared_->running; });
        return true;
    } catch (...) {
        return false;  // no thread could be created, or no memory for its state
    }
}

bool Thread::JoinFor(uint32_t timeout_ms) {
    if (!thread_.joinable()) return true;
    if (IsCurrent()) return false;
    {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        const auto ended = [&] { return shared_->ended; };
        if (timeout_ms == kWaitForever) {
            shared_->changed.wait(lock, ended);
        } else if (!shared_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), ended)) {
            return false;
        }
    }
    // The body has returned: only the thread's exit is left.
#if defined(_WIN32)
    // On Windows a thread's exit takes the loader lock, which the library's detach holds
    // while a host unloads it (FreeLibrary): joining there would never return. The exit
    // normally takes microseconds; a thread not gone after a short wait is past everything
    // of the library but the runtime's exit path, and is let go to end once the lock is free.
    if (WaitForSingleObject(pthread_gethandle(thread_.native_handle()), kExitWaitMs) != WAIT_OBJECT_0) {
        thread_.detach();
        shared_.reset();
        return true;
    }
#endif
    thread_.join();
    shared_.reset();
    return true;
}

void Thread::Abandon() {
    if (!thread_.joinable()) return;
    thread_.detach();
    shared_.reset();  // the running thread holds its own reference
}

bool Thread::IsCurrent() const {
    return shared_ && shared_->id == std::this_thread::get_id();
}

}  // namespace wz::platform
