// Recognition of the stream format from the signatures a chunk carries.
#pragma once

#include <cstdint>

namespace wz::parsing {

// A long chunk is scanned only until its first qualifying signature beyond this many bytes.
inline constexpr uint32_t kScanEarlyStop = 51'200;

struct FormatSignatures {
    bool new_video = false;  // a plausible new-stream video start code
    bool new_audio = false;  // the new-stream audio start code
    bool standard = false;   // "WZAV" with a valid header checksum
    bool avs = false;        // "AVE0" with a valid header checksum
};

// Looks at the chunk without consuming it.
FormatSignatures ScanForSignatures(const uint8_t* data, uint32_t length);

}  // namespace wz::parsing
