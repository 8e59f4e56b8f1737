// The port table.
#include "api/port_table.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "engine/playback_instance.h"

namespace wz::api {
namespace {

// Call it without the table lock and only after the slot is emptied, so that no lookup can still
// return the instance being deleted.
void CloseAndFree(PlaybackInstance* instance) {
    instance->Close();
    delete instance;
}

}  // namespace

PlaybackInstance* PortTable::Acquire(const PlaybackOpenParams& params) {
    // Held through Open as well: two opens cannot choose the same slot, and other table calls wait
    // until this one finishes.
    platform::LockGuard guard(lock_);
    size_t port = 0;
    while (port < kPortCount && in_use_[port]) ++port;
    if (port == kPortCount) return nullptr;

    PlaybackInstance* instance = new (std::nothrow) PlaybackInstance();
    if (instance == nullptr) return nullptr;
    // Nothing has been written to the slot yet, so deleting the instance is the whole rollback.
    if (instance->Open(params) != 0) {
        delete instance;
        return nullptr;
    }
    slots_[port] = instance;
    in_use_[port] = true;
    return instance;
}

bool PortTable::Release(const void* handle) {
    PlaybackInstance* instance = nullptr;
    {
        platform::LockGuard guard(lock_);
        for (size_t port = 0; port < kPortCount; ++port) {
            // The handle is only compared as an address, never dereferenced, so a stale or foreign
            // pointer can be passed in.
            if (in_use_[port] && slots_[port] == handle) {
                instance = slots_[port];
                // Emptying the slot under the lock decides which caller frees: a second Release of
                // the same handle finds no match and returns false.
                slots_[port] = nullptr;
                in_use_[port] = false;
                break;
            }
        }
    }
    if (instance == nullptr) return false;
    CloseAndFree(instance);
    return true;
}

PlaybackInstance* PortTable::Find(const void* handle) {
    if (handle == nullptr) return nullptr;
    platform::LockGuard guard(lock_);
    for (size_t port = 0; port < kPortCount; ++port) {
        if (in_use_[port] && slots_[port] == handle) return slots_[port];
    }
    return nullptr;
}

size_t PortTable::ReleaseAll() {
    // One entry per port, so the list fits a full table without allocating. It is packed: with
    // ports 0 and 5 open, they land in open[0] and open[1] and count is 2.
    PlaybackInstance* open[kPortCount] = {};
    size_t count = 0;
    {
        platform::LockGuard guard(lock_);
        for (size_t port = 0; port < kPortCount; ++port) {
            if (!in_use_[port]) continue;
            open[count++] = slots_[port];
            slots_[port] = nullptr;
            in_use_[port] = false;
        }
    }
    for (size_t i = 0; i < count; ++i) CloseAndFree(open[i]);
    return count;
}

size_t PortTable::CopyInstanceRecord(size_t port, uint8_t* target, size_t capacity) {
    if (port >= kPortCount || target == nullptr) return 0;
    platform::LockGuard guard(lock_);
    if (!in_use_[port]) return 0;
    const size_t count = capacity < sizeof(PlaybackInstance) ? capacity : sizeof(PlaybackInstance);
    // A byte image of the live object, for the monitor's eyes only.
    std::memcpy(target, reinterpret_cast<const unsigned char*>(slots_[port]), count);
    return count;
}

size_t PortTable::OpenCount() {
    platform::LockGuard guard(lock_);
    size_t count = 0;
    for (bool used : in_use_) count += used ? 1 : 0;
    return count;
}

namespace {
constinit PortTable g_ports;
// Fails the build if a member gains a non-trivial destructor, which would end the table's life
// during static destruction.
static_assert(std::is_trivially_destructible_v<PortTable>);
}  // namespace

PortTable& Ports() {
    return g_ports;
}

}  // namespace wz::api
