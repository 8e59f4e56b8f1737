// The largest picture the system takes: what a new-format key frame may announce for the
// format front end to recognise the stream, the largest picture the H.264 decoder decodes
// and the largest a snapshot holds (DEC_SNAPSHOT_MAX_BYTES in wzdec.h is sized for it).
#pragma once

#include <cstdint>

namespace wz::parsing {

inline constexpr uint32_t kMaxPictureWidth = 2560;
inline constexpr uint32_t kMaxPictureHeight = 1920;

}  // namespace wz::parsing
