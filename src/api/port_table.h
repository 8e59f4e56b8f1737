// The process-wide table of open playback instances ("ports"): 128 slots, the lowest free
// one taken by each open, one lock for every look at the table.
//
// Handle lifetime. Every exported call on a handle runs as a PortCall: it is counted in its
// port for as long as it runs, so the instance cannot be freed under it. A close marks the
// port closing (every call that begins afterwards finds no instance and returns -1), halts
// the instance so that calls waiting inside it for queue room or a picture return, waits
// until no call is in flight, and only then closes and frees the instance and empties the
// slot. A close from inside one of the instance's own callbacks cannot wait (its own call,
// or the delivering thread the close must stop, is below it on the stack): it marks and
// halts the same way and returns at once, and a reaper thread closes and frees the instance
// once the callback has returned and the last call in flight has ended.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/lock.h"
#include "wzdecode/wzdec.h"

// Forward declarations only: this header is also read beside the monitor binding, whose
// names clash with the engine header's.
namespace wz {
class PlaybackInstance;
struct PlaybackOpenParams;
}  // namespace wz

namespace wz::api {

inline constexpr size_t kPortCount = 128;

class PortTable;

// One exported call in flight on an open port; the instance stays valid until it ends.
// Empty (instance() null) when the handle names no open port, or a closing one.
class PortCall {
  public:
    PortCall(PortCall&& other) noexcept : table_(other.table_), port_(other.port_), instance_(other.instance_) {
        other.instance_ = nullptr;
    }
    PortCall(const PortCall&) = delete;
    PortCall& operator=(const PortCall&) = delete;
    PortCall& operator=(PortCall&&) = delete;
    ~PortCall();

    PlaybackInstance* instance() const { return instance_; }

  private:
    friend class PortTable;
    PortCall(PortTable* table, size_t port, PlaybackInstance* instance)
        : table_(table), port_(port), instance_(instance) {}
    PortTable* table_;
    size_t port_;
    PlaybackInstance* instance_;
};

class PortTable {
  public:
    constexpr PortTable() = default;
    PortTable(const PortTable&) = delete;
    PortTable& operator=(const PortTable&) = delete;

    // Takes the lowest free slot and opens a new instance in it. The instance, also the
    // client's handle, or null when every slot is taken or the instance cannot be opened;
    // a failed open leaves the slot free. The client's callback is reached through the
    // table's own, which knows whose callback is running on a thread.
    PlaybackInstance* Acquire(const PlaybackOpenParams& params);

    // Begins a call on the open port named by handle (see PortCall).
    PortCall BeginCall(const void* handle);

    // Closes the port holding handle as the header comment says. False (nothing done) when
    // no open port holds it, or it is already closing.
    bool Release(const void* handle);

    // Closes and frees every instance still open (at unload), after the calls in flight and
    // the reapers have ended (each waited for a bounded time). The number closed.
    size_t ReleaseAll();

    // Copies the first bytes of the record of the instance in port, at most capacity and
    // no more than the record holds, into target. The count copied; 0 for a free slot or a
    // port outside the table. Serialised with Acquire and Release, so the instance cannot
    // be freed during the copy; the instance's own threads may still be changing it.
    size_t CopyInstanceRecord(size_t port, uint8_t* target, size_t capacity);

    // Number of ports holding an instance (closing ones included).
    size_t OpenCount();

  private:
    friend class PortCall;
    struct Port {
        // Guarded by lock_. in_use is set from the reservation of the slot by an open until
        // the slot is emptied after its instance was freed; instance is set from the end
        // of a successful open until the instance is about to be freed.
        PlaybackInstance* instance = nullptr;
        bool in_use = false;
        bool closing = false;   // set by the close; no call begins any more
        bool freeing = false;   // a closer or its reaper frees the instance
        uint32_t calls = 0;     // PortCalls in flight
        // The client's callback and user value, read by the table's callback on the
        // instance's threads without the lock.
        std::atomic<DecCallback> client_callback{nullptr};
        std::atomic<uintptr_t> client_user{0};
    };
  public:
    // The callback of port kPort: counts the callback as running on this thread, then calls
    // the client's.
    template <size_t kPort>
    static void WZDEC_CALLBACK PortCallback(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                                            uint32_t a, uint32_t b, uint32_t zero);

  private:
    static const std::array<DecCallback, kPortCount> kPortCallbacks;
    void EndCall(size_t port);
    // Waits until no call is in flight on port, then frees its instance and empties it.
    void FreeWhenIdle(size_t port);
    void StartReaper(size_t port);

    platform::Lock lock_;
    Port ports_[kPortCount];
    uint32_t reapers_ = 0;  // guarded by lock_: reaper threads not yet done
};

// The one table of the process, there from load to unload: constant-initialised and
// trivially destructible, so static destruction at exit never takes it away from a call
// still running, and unloading the library leaves nothing behind.
PortTable& Ports();

}  // namespace wz::api
