// The port table.
#include "api/port_table.h"

#include <array>
#include <cstring>
#include <utility>
#include <memory>
#include <new>
#include <type_traits>

#include "engine/playback_instance.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace wz::api {
namespace {

constexpr uint32_t kIdlePollMs = 1;
// At unload: how long calls still in flight and reapers still running are waited for.
constexpr uint32_t kUnloadWaitMs = 2000;
// Callbacks of each port running on this thread (a callback may call into another port
// whose callback then runs on the same thread).
thread_local uint16_t t_in_callback[kPortCount] = {};

// Call it without the table lock and only after the slot is emptied, so that no lookup can still
// return the instance being deleted.
void CloseAndFree(PlaybackInstance* instance) {
    instance->Close();
    delete instance;
}

}  // namespace

PortCall::~PortCall() {
    if (instance_ != nullptr) table_->EndCall(port_);
}

template <size_t kPort>
void WZDEC_CALLBACK PortTable::PortCallback(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                                            uint32_t a, uint32_t b, uint32_t zero) {
    Port& slot = Ports().ports_[kPort];
    const DecCallback callback = slot.client_callback.load(std::memory_order_acquire);
    // A thread of an earlier instance of this slot, left running by its close, finds
    // another client's value here (or none) and delivers nothing.
    if (callback == nullptr || slot.client_user.load(std::memory_order_acquire) != user) return;
    ++t_in_callback[kPort];
    callback(user, data, bytes, type, a, b, zero);
    --t_in_callback[kPort];
}

// Each port's instance calls the table's callback of that port, with the client's own user
// value, so that the instance's record holds what the client gave.
template <size_t... kPorts>
constexpr std::array<DecCallback, kPortCount> MakePortCallbacks(std::index_sequence<kPorts...>) {
    return {&PortTable::PortCallback<kPorts>...};
}

const std::array<DecCallback, kPortCount> PortTable::kPortCallbacks =
    MakePortCallbacks(std::make_index_sequence<kPortCount>{});

PlaybackInstance* PortTable::Acquire(const PlaybackOpenParams& params) {
    // The slot is reserved under the lock and the instance opened outside it: opening takes
    // the instance's own locks, which its callbacks hold while they call into the table.
    size_t port = 0;
    {
        platform::LockGuard guard(lock_);
        while (port < kPortCount && ports_[port].in_use) ++port;
        if (port == kPortCount) return nullptr;
        Port& slot = ports_[port];
        slot.in_use = true;  // reserved: holds no instance yet, so no call finds it
        slot.instance = nullptr;
        slot.closing = false;
        slot.freeing = false;
        slot.calls = 0;
        slot.client_user.store(params.user, std::memory_order_relaxed);
        slot.client_callback.store(params.callback, std::memory_order_release);
    }
    PlaybackOpenParams own = params;
    own.callback = kPortCallbacks[port];
    PlaybackInstance* instance = new (std::nothrow) PlaybackInstance();
    if (instance != nullptr && instance->Open(own) != 0) {
        delete instance;
        instance = nullptr;
    }
    platform::LockGuard guard(lock_);
    Port& slot = ports_[port];
    if (instance == nullptr) {
        slot.client_callback.store(nullptr, std::memory_order_relaxed);
        slot.in_use = false;
        return nullptr;
    }
    slot.instance = instance;
    return instance;
}

PortCall PortTable::BeginCall(const void* handle) {
    if (handle != nullptr) {
        platform::LockGuard guard(lock_);
        for (size_t port = 0; port < kPortCount; ++port) {
            Port& slot = ports_[port];
            if (slot.in_use && !slot.closing && slot.instance == handle) {
                ++slot.calls;
                return PortCall(this, port, slot.instance);
            }
        }
    }
    return PortCall(this, 0, nullptr);
}

void PortTable::EndCall(size_t port) {
    platform::LockGuard guard(lock_);
    --ports_[port].calls;
}

bool PortTable::Release(const void* handle) {
    if (handle == nullptr) return false;
    size_t port = 0;
    PlaybackInstance* instance = nullptr;
    {
        platform::LockGuard guard(lock_);
        for (; port < kPortCount; ++port) {
            Port& slot = ports_[port];
            if (slot.in_use && !slot.closing && slot.instance == handle) {
                slot.closing = true;
                slot.freeing = true;
                instance = slot.instance;
                break;
            }
        }
    }
    if (instance == nullptr) return false;
    // Calls waiting inside the instance (for queue room, a picture to step to, delivery)
    // return; no call can begin any more, and the instance is freed only once no call is in
    // flight, so it is still open here.
    instance->Reset(DEC_RESET_HALT);
    if (t_in_callback[port] != 0) {
        StartReaper(port);
    } else {
        FreeWhenIdle(port);
    }
    return true;
}

void PortTable::FreeWhenIdle(size_t port) {
    PlaybackInstance* instance = nullptr;
    for (;;) {
        {
            platform::LockGuard guard(lock_);
            Port& slot = ports_[port];
            if (slot.calls == 0) {
                // The slot stays taken (in_use) until the instance is gone, but holds no
                // instance for the monitor's copy any more.
                instance = slot.instance;
                slot.instance = nullptr;
                break;
            }
        }
        platform::SleepMs(kIdlePollMs);
    }
    CloseAndFree(instance);
    platform::LockGuard guard(lock_);
    Port& slot = ports_[port];
    slot.client_callback.store(nullptr, std::memory_order_relaxed);
    slot.in_use = false;
    slot.closing = false;
    slot.freeing = false;
}

void PortTable::StartReaper(size_t port) {
    {
        platform::LockGuard guard(lock_);
        ++reapers_;
    }
    auto reaper = std::make_unique<platform::Thread>();
    const bool started = reaper->Start([this, port] {
        FreeWhenIdle(port);
        platform::LockGuard guard(lock_);
        --reapers_;
    });
    if (started) {
        reaper->Abandon();  // it ends by itself; ReleaseAll waits for it at unload
        return;
    }
    // No thread: the port stays closing (every call on it gets -1) and is freed at unload.
    platform::LockGuard guard(lock_);
    --reapers_;
    ports_[port].freeing = false;
}

size_t PortTable::ReleaseAll() {
    // Mark every open port closing and halt it, so that calls still in flight return.
    PlaybackInstance* halted[kPortCount] = {};
    {
        platform::LockGuard guard(lock_);
        for (size_t port = 0; port < kPortCount; ++port) {
            Port& slot = ports_[port];
            if (!slot.in_use || slot.closing || slot.instance == nullptr) continue;
            slot.closing = true;
            if (slot.calls != 0) halted[port] = slot.instance;
        }
    }
    for (PlaybackInstance* instance : halted) {
        if (instance != nullptr) instance->Reset(DEC_RESET_HALT);
    }
    // Calls in flight and reapers get a bounded time to end; a port still in use then is
    // left as it is rather than freed under its call.
    for (uint32_t waited = 0; waited < kUnloadWaitMs; waited += kIdlePollMs) {
        {
            platform::LockGuard guard(lock_);
            bool busy = reapers_ != 0;
            for (const Port& slot : ports_) busy = busy || slot.calls != 0 || slot.freeing;
            if (!busy) break;
        }
        platform::SleepMs(kIdlePollMs);
    }
    PlaybackInstance* open[kPortCount] = {};
    size_t count = 0;
    {
        platform::LockGuard guard(lock_);
        for (Port& slot : ports_) {
            if (!slot.in_use || slot.instance == nullptr || slot.freeing || slot.calls != 0) {
                continue;
            }
            open[count++] = slot.instance;
            slot.instance = nullptr;
            slot.client_callback.store(nullptr, std::memory_order_relaxed);
            slot.in_use = false;
            slot.closing = false;
        }
    }
    for (size_t i = 0; i < count; ++i) CloseAndFree(open[i]);
    return count;
}

size_t PortTable::CopyInstanceRecord(size_t port, uint8_t* target, size_t capacity) {
    if (port >= kPortCount || target == nullptr) return 0;
    platform::LockGuard guard(lock_);
    const PlaybackInstance* instance = ports_[port].instance;
    if (!ports_[port].in_use || instance == nullptr) return 0;
    const size_t count = capacity < sizeof(PlaybackInstance) ? capacity : sizeof(PlaybackInstance);
    // A byte image of the live object, for the monitor's eyes only.
    std::memcpy(target, reinterpret_cast<const unsigned char*>(instance), count);
    return count;
}

size_t PortTable::OpenCount() {
    platform::LockGuard guard(lock_);
    size_t count = 0;
    for (const Port& slot : ports_) count += slot.in_use ? 1 : 0;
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
