// I420 to packed RGB through libswscale.
#pragma once

#include <cstdint>

namespace wzpy {

enum class PackedRgb { Rgb24, Bgr24 };

// Converts a tightly packed I420 picture into width * 3 bytes per row at `target`.
// false when libswscale cannot set up the conversion.
bool ConvertI420(const uint8_t* i420, uint32_t width, uint32_t height, PackedRgb format,
                 uint8_t* target);

}  // namespace wzpy
