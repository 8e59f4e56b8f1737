// The process-wide table of open playback instances ("ports"): 128 slots, the lowest free
// one taken by each open, one lock for every look at the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/lock.h"

// Forward declarations only: this header is also read beside the monitor binding, whose
// names clash with the engine header's.
namespace wz {
class PlaybackInstance;
struct PlaybackOpenParams;
}  // namespace wz

namespace wz::api {

inline constexpr size_t kPortCount = 128;

class PortTable {
  public:
    PortTable() = default;
    PortTable(const PortTable&) = delete;
    PortTable& operator=(const PortTable&) = delete;

    // Takes the lowest free slot and opens a new instance in it. The instance, also the
    // client's handle, or null when every slot is taken or the instance cannot be opened;
    // a failed open leaves the slot free.
    PlaybackInstance* Acquire(const PlaybackOpenParams& params);

    // Empties the slot holding handle, then closes and frees the instance outside the lock
    // (closing waits for the instance's threads, whose callbacks may call into the table).
    // False (nothing done) when no slot holds it.
    bool Release(const void* handle);

    // The open instance named by handle, or null. The instance stays valid only as long as
    // the client does not close it: the lookup does not pin it.
    PlaybackInstance* Find(const void* handle);

    // Closes and frees every instance still open (at unload). The number closed.
    size_t ReleaseAll();

    // Copies the first bytes of the record of the instance in port, at most capacity and
    // no more than the record holds, into target. The count copied; 0 for a free slot or a
    // port outside the table. Serialised with Acquire and Release, so the instance cannot
    // be freed during the copy; the instance's own threads may still be changing it.
    size_t CopyInstanceRecord(size_t port, uint8_t* target, size_t capacity);

    // Number of open instances.
    size_t OpenCount();

  private:
    platform::Lock lock_;
    // Guarded by lock_. A slot holds an instance exactly while its flag is set: the flag is
    // set once the instance has opened and cleared when the slot is emptied.
    PlaybackInstance* slots_[kPortCount] = {};
    bool in_use_[kPortCount] = {};
};

// The one table of the process, there from load to unload: constant-initialised and
// trivially destructible, so static destruction at exit never takes it away from a call
// still running, and unloading the library leaves nothing behind.
PortTable& Ports();

}  // namespace wz::api
