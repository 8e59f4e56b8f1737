// A mutual-exclusion lock standing for the critical sections the engine's objects own.
#pragma once

#include <mutex>

namespace wz::platform {

// Not recursive: no code path of the library takes the same lock twice in one thread (the
// port table, instance and queue locks are each taken once, queue inside instance), and a
// recursive lock would hide a violation of that order instead of letting a tool find it.
// Meets BasicLockable/Lockable, so std::lock_guard and std::unique_lock work with it.
class Lock {
  public:
    constexpr Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

#if defined(_WIN32)
    // A slim reader/writer lock taken exclusively (lock_win32.cpp): all-zero bits are its
    // unlocked state, so a Lock with static storage is ready before any constructor runs,
    // and it needs no destruction.
    void lock();
    void unlock();
    bool try_lock();

  private:
    void* srw_lock_ = nullptr;  // an SRWLOCK: one pointer-sized word
#else
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

  private:
    std::mutex mutex_;
#endif
};

using LockGuard = std::lock_guard<Lock>;

}  // namespace wz::platform
