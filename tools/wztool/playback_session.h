// One playback instance of the library (dec_open .. dec_close) with its callback forwarded
// to C++ functions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <wzdecode/wzdec.h>

namespace wz::tool {

// No more input for the instance (DEC_CTRL_END_OF_INPUT): the decoders give out their
// delayed pictures, queued (or, in direct delivery, delivered) before the call returns.
// Call it from the writing thread.
void EndOfInput(void* port);

class PlaybackSession {
  public:
    // Called on the library's threads (the timer, the sound thread, or inside dec_write in
    // direct delivery); they must return promptly and not close the session.
    struct Callbacks {
        std::function<void(const uint8_t* i420, uint32_t width, uint32_t height)> picture;
        std::function<void()> no_picture;  // a frame that gave no picture
        std::function<void(const uint8_t* pcm, uint32_t bytes, uint32_t bits, uint32_t rate)> sound;
    };
    struct Options {
        bool direct_delivery = false;
        bool sound = true;
        int32_t picture_buffers = 8;
    };

    PlaybackSession() = default;
    ~PlaybackSession() { Close(); }
    PlaybackSession(const PlaybackSession&) = delete;
    PlaybackSession& operator=(const PlaybackSession&) = delete;

    // The callbacks must outlive the session. false with a message when dec_open fails.
    bool Open(const Options& options, const Callbacks* callbacks, std::string* error);
    // dec_close: no callback runs after it returns.
    void Close();
    void* port() const { return port_; }
    // dec_write of a slice of a larger buffer (a mapped file), in writes of at most 4 GiB.
    void Write(uint8_t* data, uint64_t length);
    // See wz::tool::EndOfInput.
    void EndOfInput();

  private:
    static void WZDEC_CALLBACK Forward(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                                       uint32_t a, uint32_t b, uint32_t zero);
    void* port_ = nullptr;
};

}  // namespace wz::tool
