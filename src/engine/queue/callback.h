// The client's callback as the engine calls it: its three forms in one place, so that every
// caller passes the arguments in the same order.
#pragma once

#include <cstdint>

#include "wzdecode/wzdec.h"

namespace wz {

// Bytes of a planar 4:2:0 picture, computed without 32-bit overflow; every picture the
// engine delivers fits a queue buffer, whose size is a signed 32-bit count.
constexpr uint32_t PictureBytes(uint32_t width, uint32_t height) {
    return static_cast<uint32_t>(uint64_t{width} * height * 3 / 2);
}

inline void CallPicture(DecCallback callback, uintptr_t user, uint8_t* picture, uint32_t width,
                        uint32_t height) {
    callback(user, picture, PictureBytes(width, height), DEC_CALLBACK_PICTURE, width, height, 0);
}

// A decoded frame that gave no picture.
inline void CallNullPicture(DecCallback callback, uintptr_t user) {
    callback(user, nullptr, 0, DEC_CALLBACK_PICTURE, 0, 0, 0);
}

inline void CallSound(DecCallback callback, uintptr_t user, uint8_t* pcm, uint32_t bytes,
                      uint32_t bits_per_sample, uint32_t sample_rate) {
    callback(user, pcm, bytes, DEC_CALLBACK_SOUND, bits_per_sample, sample_rate, 0);
}

}  // namespace wz
