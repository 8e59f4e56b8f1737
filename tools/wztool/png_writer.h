// Pictures of the playback API (planar I420) written as PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wz::tool {

// RGB24 of an I420 picture (BT.601 limited range, as the stream's encoders produce),
// chroma taken per 2x2 block. width and height are even; i420 holds width*height*3/2 bytes.
std::vector<uint8_t> I420ToRgb(const uint8_t* i420, uint32_t width, uint32_t height);

// Writes the picture as an RGB PNG (libavcodec's PNG encoder). false with a message.
bool WritePng(const std::string& path, const uint8_t* i420, uint32_t width, uint32_t height,
              std::string* error);

}  // namespace wz::tool
