// The interface the playback instance holds its current decoder by.
#pragma once

#include <cstdint>

namespace wz::decoders {

// One frame in, one picture or block of sound out. Implementations are used by one thread
// at a time and take no locks.
//
// Decode(input, input_length, output, a, b, c):
//   video: a = expected width, b = expected height (pixels), c = decoder-specific hint;
//          output is a width x height x 3/2 byte I420 buffer.
//   audio: a = the frame's encoding code, b and c unused; output is a PCM buffer.
// Result > 0: output produced (audio: bytes written); 0: nothing produced, no failure;
// < 0: failure (the owner then calls Reset).
//
// There is deliberately no virtual destructor: owners delete each decoder through its
// concrete type and only switch between them through this interface.
class IDecode {
  public:
    virtual int32_t Decode(const uint8_t* input, int32_t input_length, uint8_t* output, int32_t a,
                           int32_t b, int32_t c) = 0;
    virtual int32_t Reset() = 0;
    // End of input: writes the next picture the decoder still holds back (for reordering)
    // into output, same arguments as Decode. > 0 when one was written, 0 when none is left,
    // < 0 on failure. Decoders that hold nothing back keep this default.
    virtual int32_t Drain(uint8_t* /*output*/, int32_t /*a*/, int32_t /*b*/, int32_t /*c*/) {
        return 0;
    }

  protected:
    IDecode() = default;
    ~IDecode() = default;
    IDecode(const IDecode&) = default;
    IDecode& operator=(const IDecode&) = default;
};

}  // namespace wz::decoders
