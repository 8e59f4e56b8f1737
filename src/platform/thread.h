// A thread with a timed join, standing for the platform threads the engine starts and stops.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace wz::platform {

// One thread running one body. The owner starts it, asks the body to end by its own means
// (a run flag the body polls) and then waits with JoinFor.
//
// A thread that does not end in time cannot be stopped safely on this platform: forced
// cancellation would unwind or kill it in the middle of a client callback or while it holds
// a lock. Abandon() is therefore the only "terminate": the thread is detached and keeps
// running until its body returns by itself (typically as soon as a blocked callback returns
// and the body sees its cleared run flag). Everything the body may still touch must outlive
// it: an owner that abandons a thread keeps (leaks) the objects that thread uses.
class Thread {
  public:
    Thread() = default;
    // Joins a thread that is still attached (without a bound); detaches it when called
    // from the thread itself. Owners stop and join (or abandon) their threads before.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts body on a new thread, at normal priority whichever thread starts it, and returns
    // once that thread runs. False when a thread is already attached to this object or none
    // can be created (the body is then not run).
    bool Start(std::function<void()> body);

    // Waits up to timeout_ms (kWaitForever: no bound) for the body to return, then joins.
    // True when no thread is attached any more (it ended and was joined, or there was
    // none); false on time-out and when called from the thread itself.
    bool JoinFor(uint32_t timeout_ms);

    // Detaches the thread without waiting; see the class comment. Nothing to do when no
    // thread is attached.
    void Abandon();

    // A thread is attached: started and neither joined nor abandoned.
    bool IsAttached() const { return thread_.joinable(); }

    // The calling thread is the one this object runs. Valid also from inside the body.
    bool IsCurrent() const;

  private:
    struct Shared;  // lives as long as the longer of this object and the running thread
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace wz::platform
