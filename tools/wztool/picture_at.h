// One picture of a stream decoded through a playback instance of the library, found with
// the key-frame index: the instance is given the stream from the key frame at or before the
// picture on, one frame per write, in direct delivery, and the n-th picture it delivers
// after that key frame is the one wanted. At most the key frame's group (and the frames a
// B-frame stream needs to give out its last pictures) is decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stream_index.h"
#include "stream_reader.h"

namespace wz::tool {

struct DecodedPicture {
    std::vector<uint8_t> i420;
    uint32_t width = 0, height = 0;
    int64_t time_us = 0, date_us = 0;  // on the timeline
    uint32_t slot = 0, n = 0;          // n-th picture in display order after key frame slot
};

// Where the picture shown at a time is: the latest picture at or before it. false when the
// time lies before the first picture or at or after the end of the last.
bool LocatePictureAt(const StreamIndex& index, int64_t time_us, uint32_t* slot, uint32_t* n);
// The number-th picture of the whole stream in display order (counting from 0). false past
// the last one.
bool LocatePictureNumber(const StreamIndex& index, uint64_t number, uint32_t* slot,
                         uint32_t* n);

// Decodes picture n after key frame slot. false with a message when the instance cannot be
// opened or delivers fewer pictures.
bool DecodePictureAt(InputFile& file, const StreamIndex& index, uint32_t slot, uint32_t n,
                     DecodedPicture* out, std::string* error);

}  // namespace wz::tool
