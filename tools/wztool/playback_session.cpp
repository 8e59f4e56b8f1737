// Opening and closing a playback instance for the tool.
#include "playback_session.h"

#include <algorithm>

namespace wz::tool {

// Wraps one playback instance. Open passes the library the address of the caller's callbacks, and
// the library gives it back to Forward as the user value with each delivery. Opening again closes
// the previous instance first. While nothing is open port_ is null, and Close, Write and
// EndOfInput then do nothing, so the destructor may follow an explicit Close.
bool PlaybackSession::Open(const Options& options, const Callbacks* callbacks, std::string* error) {
    Close();
    DecOpenParam param{};
    param.user = reinterpret_cast<uintptr_t>(callbacks);
    param.callback = &PlaybackSession::Forward;
    param.picture_buffers = options.picture_buffers;
    param.play_mode = DEC_PLAY_PACED;
    param.direct_delivery = options.direct_delivery ? 1 : 0;
    if (dec_open(&param, &port_) != 0) {
        port_ = nullptr;
        *error = "the playback library cannot open an instance";
        return false;
    }
    // Sound is off in a new instance.
    uint32_t sound = options.sound ? 1 : 0;
    dec_ctrl(port_, DEC_CTRL_SET_AUDIO, &sound);
    return true;
}

void PlaybackSession::Write(uint8_t* data, uint64_t length) {
    constexpr uint64_t kMaxWrite = UINT32_MAX;
    while (port_ && length > 0) {
        // dec_write takes a 32-bit length, so 5 GiB goes out as 4294967295 bytes and then
        // 1073741825.
        const uint64_t n = std::min(length, kMaxWrite);
        dec_write(port_, data, static_cast<uint32_t>(n));
        data += n;
        length -= n;
    }
}

void EndOfInput(void* port) {
    if (port) dec_ctrl(port, DEC_CTRL_END_OF_INPUT, nullptr);
}

void PlaybackSession::EndOfInput() {
    // The qualified name is needed: a plain EndOfInput would find this member, which takes no
    // argument.
    wz::tool::EndOfInput(port_);
}

void PlaybackSession::Close() {
    if (port_) dec_close(port_);
    port_ = nullptr;
}

void WZDEC_CALLBACK PlaybackSession::Forward(uintptr_t user, uint8_t* data, uint32_t bytes,
                                             uint32_t type, uint32_t a, uint32_t b,
                                             uint32_t /*zero*/) {
    const auto* callbacks = reinterpret_cast<const Callbacks*>(user);
    if (!callbacks) return;
    // Nothing may leave a callback of the library: a failure (out of memory) drops the item.
    try {
        if (type == DEC_CALLBACK_PICTURE) {
            if (data && a > 0 && b > 0) {
                // Callbacks may be left unset; calling an empty std::function would throw.
                if (callbacks->picture) callbacks->picture(data, a, b);
            } else if (callbacks->no_picture) {
                callbacks->no_picture();
            }
        } else if (type == DEC_CALLBACK_SOUND && data && bytes > 0) {
            if (callbacks->sound) callbacks->sound(data, bytes, a, b);
        }
    } catch (...) {
    }
}

}  // namespace wz::tool
