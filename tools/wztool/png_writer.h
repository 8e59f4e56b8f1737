// Pictures of the playback API (planar I420) written as PNG or JPEG files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wz::tool {

// RGB24 of an I420 picture (BT.601 limited range, as the stream's encoders produce, to
// full-range RGB), chroma taken per 2x2 block, through libswscale: the conversion of the PNG
// snapshots. width and height are even; i420 holds width*height*3/2 bytes. Empty when
// libswscale cannot convert (out of memory).
std::vector<uint8_t> I420ToRgb(const uint8_t* i420, uint32_t width, uint32_t height);

enum class PictureFormat { kPng, kJpeg };
// By the file name's extension: .png, .jpg or .jpeg (any case); nullopt otherwise.
std::optional<PictureFormat> PictureFormatOf(const std::string& path);
// Writes the picture in the format of its name; refused with a message for another name.
bool WritePicture(const std::string& path, const uint8_t* i420, uint32_t width, uint32_t height,
                  std::string* error);

// A JPEG through libavcodec's mjpeg encoder (the I420 planes as they are, at quality
// kJpegQuality on the encoder's 2-31 scale, lower is better). false with a message.
inline constexpr int kJpegQuality = 3;
bool WriteJpeg(const std::string& path, const uint8_t* i420, uint32_t width, uint32_t height,
               std::string* error);

// Writes the picture as an RGB PNG (libavcodec's PNG encoder). false with a message.
bool WritePng(const std::string& path, const uint8_t* i420, uint32_t width, uint32_t height,
              std::string* error);

}  // namespace wz::tool
