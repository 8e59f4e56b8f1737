// Player: a playback instance (dec_*) for bytes the caller pushes, delivering to a Python
// callback.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <optional>

#include <wzdecode/wzdec.h>

namespace wzpy {

class LivePlayer {
  public:
    LivePlayer(pybind11::object callback, int32_t picture_buffers, bool live, bool direct,
               bool audio);
    ~LivePlayer();
    LivePlayer(const LivePlayer&) = delete;
    LivePlayer& operator=(const LivePlayer&) = delete;

    // Writes a chunk. The first feed() of a paced player that no start(), pause() or stop()
    // has controlled starts it: a player fed before start() would otherwise block for good
    // once its queues were full.
    void Feed(const pybind11::buffer& chunk);
    // The input has ended: the decoder's held-back pictures are decoded and queued; how many.
    uint32_t EndOfInput();
    // Waits (GIL released) until everything queued was delivered; false when timeout_seconds
    // ran out first or the instance was halted.
    bool WaitDelivered(double timeout_seconds);
    // start(), pause() and stop(): the caller now controls delivery.
    void TakeControl() { controlled_ = true; }

    // Runs call(port) with the GIL released. `allowed_in_callback` says whether the call
    // may come from inside the player's own callback.
    template <class Call>
    int Control(Call&& call, bool allowed_in_callback = true) {
        Check(allowed_in_callback);
        int result;
        {
            pybind11::gil_scoped_release release;
            result = call(port_);
        }
        RaisePending();
        return result;
    }

    // The value of a DEC_CTRL_GET_* command.
    uint32_t Counter(int command);
    // The picture shown last, or None.
    pybind11::object Snapshot();

    // close(): refused where dec_close must not run.
    void CloseChecked();
    void Close();

    bool closed() const { return port_ == nullptr; }

  private:
    static constexpr bool kNotFromCallback = false;

    void Check(bool allowed_in_callback = true) const;
    // A failure of the callback is raised from the next call that feeds or controls.
    void RaisePending();

    static void WZDEC_CALLBACK Forward(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                                       uint32_t a, uint32_t b, uint32_t zero);

    // The player whose callback runs on this thread, if any.
    static thread_local const LivePlayer* delivering_;

    void* port_ = nullptr;
    std::atomic<bool> closing_{false};
    pybind11::object callback_;
    std::optional<pybind11::object> error_;  // guarded by the GIL
    bool feeding_ = false;                   // guarded by the GIL
    bool waiting_ = false;                   // guarded by the GIL
    bool controlled_ = false;                // guarded by the GIL
    bool direct_ = false;
};

}  // namespace wzpy
