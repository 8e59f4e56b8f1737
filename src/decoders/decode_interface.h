// The typed boundary between the playback instance and its decoders: a video request and an
// audio request, each with its own interface and result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace wz::decoders {

enum class DecodeOutcome : uint8_t {
    Produced,  // a picture stands in the request's buffer / PCM bytes were written
    Nothing,   // nothing produced, no failure
    Failed,    // the owner resets the decoder (video) and waits for the next key frame
};

// One video frame to decode into an I420 picture buffer, or (Drain) the buffer to write a
// held-back picture into.
struct VideoRequest {
    std::span<const uint8_t> payload;  // the frame's bytes; unused by Drain
    uint8_t* picture = nullptr;        // width x height x 3/2 bytes, Y then U then V, packed
    int32_t width = 0;                 // pixels: the size the picture buffer is made for
    int32_t height = 0;
    int32_t h264_variant = 0;   // H.264: the stream's variant (from its last key frame)
    int32_t bit_rate_hint = 0;  // MPEG-4: bits per second, chooses deblocking
};

struct VideoResult {
    DecodeOutcome outcome = DecodeOutcome::Failed;
    // What the outside library's decode call answered, for decoders that hand it on (H.264):
    // the input bytes it used, or its own negative error code. 0 for the others.
    int32_t library_result = 0;
};

inline constexpr VideoResult kVideoFailed{DecodeOutcome::Failed, 0};
inline constexpr VideoResult kNoPicture{DecodeOutcome::Nothing, 0};
inline constexpr VideoResult kPictureMade{DecodeOutcome::Produced, 0};

// Implementations are used by one thread at a time and take no locks. Owned through this
// interface: the destructor releases whatever the decoder holds.
class VideoDecoder {
  public:
    virtual ~VideoDecoder() = default;
    virtual VideoResult Decode(const VideoRequest& request) = 0;
    // Starts the decoder afresh (after a failure, a stop, a seek). 0, or -1 when it could not
    // be made ready again (its next Decode then fails).
    virtual int32_t Reset() = 0;
    // End of input: writes the next picture the decoder still holds back (for reordering).
    // Produced when one was written, Nothing when none is left. Decoders that hold nothing
    // back keep this default.
    virtual VideoResult Drain(const VideoRequest& /*request*/) { return kNoPicture; }

  protected:
    VideoDecoder() = default;
    VideoDecoder(const VideoDecoder&) = default;
    VideoDecoder& operator=(const VideoDecoder&) = default;
};

// One audio frame to turn into PCM.
struct AudioRequest {
    std::span<const uint8_t> payload;  // the frame's bytes
    int32_t encoding = 0;              // the frame record's encoding code (AudioEncoding)
    uint8_t* pcm = nullptr;            // where the PCM goes
    uint32_t pcm_capacity = 0;         // bytes at pcm; output that would not fit is dropped
};

struct AudioResult {
    DecodeOutcome outcome = DecodeOutcome::Nothing;
    uint32_t pcm_bytes = 0;  // bytes written at pcm (0 unless Produced)
};

class AudioDecoder {
  public:
    virtual ~AudioDecoder() = default;
    virtual AudioResult Decode(const AudioRequest& request) = 0;

  protected:
    AudioDecoder() = default;
    AudioDecoder(const AudioDecoder&) = default;
    AudioDecoder& operator=(const AudioDecoder&) = default;
};

// A payload's length as the outside libraries take it: false when it does not fit their
// signed 32-bit lengths.
inline bool PayloadLength(std::span<const uint8_t> payload, int32_t* length) {
    if (payload.size() > size_t{INT32_MAX}) return false;
    *length = static_cast<int32_t>(payload.size());
    return true;
}

}  // namespace wz::decoders
