// Opening and feeding the instance, and handing its deliveries to the callback.
#include "live_player.h"

#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "chunk_copy.h"
#include "exclusive_use.h"
#include "picture.h"
#include "picture_object.h"
#include "sound_object.h"

namespace py = pybind11;

namespace wzpy {

// Runs one playback instance for Python: Feed copies a chunk and writes it with the GIL released,
// and the library hands each result to Forward, which copies it, takes the GIL and calls the
// Python callback. A callback's exception cannot pass through the library, so it is kept in error_
// and raised by a later call through RaisePending. The busy flags, error_ and port_ are handled
// under the GIL. This thread-local pointer names the player whose callback is running, so that
// Check can refuse calls which must not re-enter their own instance.
thread_local const LivePlayer* LivePlayer::delivering_ = nullptr;

LivePlayer::LivePlayer(py::object callback, int32_t picture_buffers, bool live, bool direct,
                       bool audio)
    : callback_(std::move(callback)), direct_(direct) {
    // Arguments are checked before dec_open, so a refusal leaves no instance to close.
    if (!PyCallable_Check(callback_.ptr()))
        throw py::value_error("Player: callback must be callable");
    if (picture_buffers < 2) throw py::value_error("Player: picture_buffers must be at least 2");
    DecOpenParam param{};
    // Forward casts this value back to the player, so the object must stay at one address until
    // dec_close; the deleted copy operations help keep it so.
    param.user = reinterpret_cast<uintptr_t>(this);
    param.callback = &LivePlayer::Forward;
    param.picture_buffers = picture_buffers;
    param.play_mode = live ? DEC_PLAY_LIVE : DEC_PLAY_PACED;
    param.direct_delivery = direct ? 1 : 0;
    if (dec_open(&param, &port_) != 0) {
        port_ = nullptr;
        throw std::runtime_error(
            "Player: the playback library cannot open an instance "
            "(128 are open already, or out of memory)");
    }
    uint32_t on = audio ? 1 : 0;
    dec_ctrl(port_, DEC_CTRL_SET_AUDIO, &on);
}

LivePlayer::~LivePlayer() {
    // Not CloseChecked, which can throw: an exception must not leave a destructor.
    Close();
}

void LivePlayer::Feed(const py::buffer& chunk) {
    // EndOfInput uses the same flag, so one thread cannot end the input while another is still
    // feeding.
    ExclusiveUse use(feeding_, "Player.feed()");
    Check(kNotFromCallback);
    // Copied before controlled_ changes: a rejected chunk does not use up the automatic start.
    std::shared_ptr<std::vector<uint8_t>> bytes = CopyChunk(chunk);
    // Read before the mark is set, so only the first feed() can start the player. An empty first
    // chunk still starts it; a direct player is not started here.
    const bool start = !controlled_ && !direct_;
    controlled_ = true;
    if (start || !bytes->empty()) {
        py::gil_scoped_release release;
        // Started before the write, which may block on full queues that only delivery empties.
        if (start) dec_start(port_);
        if (!bytes->empty()) dec_write(port_, bytes->data(), static_cast<uint32_t>(bytes->size()));
    }
    // The chunk has already been written when this raises, so a caller who catches the exception
    // should go on with the next chunk.
    RaisePending();
}

uint32_t LivePlayer::EndOfInput() {
    ExclusiveUse use(feeding_, "Player.end_of_input() or feed()");
    Check(kNotFromCallback);
    int flushed;
    {
        py::gil_scoped_release release;
        flushed = dec_ctrl(port_, DEC_CTRL_END_OF_INPUT, nullptr);
    }
    RaisePending();
    // A zero or negative result is reported as no pictures.
    return flushed > 0 ? static_cast<uint32_t>(flushed) : 0;
}

bool LivePlayer::WaitDelivered(double timeout_seconds) {
    // The library takes whole milliseconds, at most 2^32 - 1 (49 days).
    constexpr double kMaxSeconds = 4294967.295;
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(timeout_seconds >= 0.0 && timeout_seconds <= kMaxSeconds))
        throw py::value_error("wait_delivered: timeout must be 0 to 4294967 seconds");
    // A flag separate from feeding_, so one thread may wait while another feeds.
    ExclusiveUse use(waiting_, "Player.wait_delivered()");
    // The callback waiting for its own deliveries would wait for good.
    Check(kNotFromCallback);
    // Rounds to the nearest millisecond: 0.0006 s gives 1.1, cut to 1, and 0.0004 s gives 0.9, cut
    // to 0.
    uint32_t ms = static_cast<uint32_t>(timeout_seconds * 1000.0 + 0.5);
    int delivered;
    {
        py::gil_scoped_release release;
        delivered = dec_ctrl(port_, DEC_CTRL_WAIT_DELIVERED, &ms);
    }
    RaisePending();
    return delivered == 1;
}

uint32_t LivePlayer::Counter(int command) {
    uint32_t value = 0;
    // The value stays 0 if the command writes nothing.
    Control([&](void* p) { return dec_ctrl(p, command, &value); });
    return value;
}

py::object LivePlayer::Snapshot() {
    Check();
    std::vector<uint8_t> record(DEC_SNAPSHOT_MAX_BYTES);
    int copied;
    {
        py::gil_scoped_release release;
        // The record holds width and height, 4 bytes each, then the I420 planes from byte 8.
        // RaisePending is not called here, so a callback error stays stored for a later call.
        copied = dec_ctrl(port_, DEC_CTRL_SNAPSHOT_SHOWN, record.data());
    }
    uint32_t width = 0, height = 0;
    std::memcpy(&width, record.data(), 4);
    std::memcpy(&height, record.data() + 4, 4);
    // The size must fit the buffer before CopyPicture reads it: 1920 x 1080 needs 3110400 + 8
    // bytes.
    if (copied != 1 || width == 0 || height == 0 ||
        uint64_t{width} * height * 3 / 2 + 8 > record.size())
        return py::none();
    std::unique_ptr<PictureData> p = CopyPicture(record.data() + 8, width, height);
    if (!p) throw std::bad_alloc();
    return py::cast(PictureObject{std::move(p)});
}

void LivePlayer::CloseChecked() {
    if (delivering_ == this)
        throw py::value_error("Player.close() from inside the player's own callback");
    // Feed releases the GIL while it uses the port, so closing now would pull the instance from
    // under dec_write.
    if (feeding_)
        throw py::value_error(
            "Player.close(): feed() is running in another thread; reset(2) releases it");
    if (waiting_)
        throw py::value_error("Player.close(): wait_delivered() is running in another thread");
    Close();
}

void LivePlayer::Close() {
    if (port_) {
        void* port = port_;
        // Cleared before the GIL is released, so other threads already see a closed player and a
        // second Close does nothing.
        port_ = nullptr;
        // Set before dec_close so that deliveries arriving from now on return from Forward without
        // asking for the GIL.
        closing_.store(true);
        // A callback thread may be waiting for the GIL, and holding it through dec_close could
        // deadlock. Releasing is only valid for a thread that holds it, hence the test.
        if (PyGILState_Check()) {
            py::gil_scoped_release release;
            dec_close(port);
        } else {
            dec_close(port);
        }
    }
}

void LivePlayer::Check(bool allowed_in_callback) const {
    if (!port_) throw py::value_error("the player is closed");
    // The library's callback must not feed, stop, reset, step or close its own instance.
    if (!allowed_in_callback && delivering_ == this)
        throw py::value_error("not allowed from inside the player's own callback");
}

void LivePlayer::RaisePending() {
    if (!error_) return;
    py::object error = std::move(*error_);
    // Emptied before raising, so each failure is reported once and error_ can take the next.
    error_.reset();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

void WZDEC_CALLBACK LivePlayer::Forward(uintptr_t user, uint8_t* data, uint32_t bytes,
                                        uint32_t type, uint32_t a, uint32_t b, uint32_t /*zero*/) {
    auto* self = reinterpret_cast<LivePlayer*>(user);
    if (self->closing_.load() || !Py_IsInitialized()) return;
    // Copied before the GIL is taken: the library's memory is valid only during this call.
    std::unique_ptr<PictureData> picture;
    std::vector<uint8_t> pcm;
    try {
        if (type == DEC_CALLBACK_PICTURE && data && a > 0 && b > 0) {
            picture = CopyPicture(data, a, b);
            if (!picture) return;
        } else if (type == DEC_CALLBACK_SOUND && data && bytes > 0) {
            pcm.assign(data, data + bytes);
        } else if (type != DEC_CALLBACK_PICTURE) {
            // Other types and empty sound blocks are dropped. A picture notice without data passes
            // on with both copies empty and reaches the callback as None.
            return;
        }
    } catch (...) {
        return;
    }
    py::gil_scoped_acquire gil;
    try {
        py::object item = py::none();
        if (picture) {
            item = py::cast(PictureObject{std::move(picture)});
        } else if (!pcm.empty()) {
            // For sound, a is the bits per sample and b the sample rate; no time is known here.
            item = MakeSound(pcm, a, b, std::nullopt);
        }
        delivering_ = self;
        self->callback_(item);
        delivering_ = nullptr;
    } catch (py::error_already_set& e) {
        delivering_ = nullptr;
        // The first failure is kept; later ones are dropped until it has been raised.
        if (!self->error_) self->error_ = e.value();
    } catch (...) {
        delivering_ = nullptr;
    }
}

}  // namespace wzpy
