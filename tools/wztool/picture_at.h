// One picture of a stream decoded through a playback instance of the library, found with
// the key-frame index: the instance is given the stream from the key frame at or before the
// picture on, one frame per write, in direct delivery, and the n-th picture it delivers
// after that key frame is the one wanted. At most the key frame's group (and the frames a
// B-frame stream needs to give out its last pictures) is decoded.
#pragma once

#include <cstdint>
#include <functional>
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
    bool nearest = false;  // the picture asked for was not decoded (damage): the nearest was
};

// Writes a stream from a key frame on into a playback instance, one frame per write, so
// that the writing can stop right after a picture came. B frames that follow the key frame
// in decode order before any other picture are shown before it and refer to the group
// before it (an open group, as MPEG-4 encoders make): after a seek they decode to no right
// picture, and a decoder gives them out (or not) in its own way, which would break the
// count of pictures. They are written with the display off (DEC_CTRL_SET_DISPLAY 0: decoded,
// never delivered); left out, they would break the frames' sequence numbers.
class FrameWriter {
  public:
    using WriteFn = std::function<void(uint8_t* data, uint64_t length)>;
    FrameWriter(InputFile& file, uint64_t key_offset, void* port, WriteFn write)
        : file_(file), cut_(key_offset), port_(port), write_(std::move(write)) {}
    // Each record visited from the key frame on: writes the frame before it.
    void Visit(const RecordVisit& v);
    // Writes the rest of the file; the display is on again.
    void Finish();
    uint64_t cut() const { return cut_; }

  private:
    void Write(uint64_t end);

    InputFile& file_;
    uint64_t cut_;         // start of the frame not written yet
    void* port_;
    WriteFn write_;
    bool hide_ = false;    // that frame is a leading B frame
    bool hidden_ = false;  // the instance's display is off
    bool leading_ = true;  // no picture but the key frame and B frames seen yet
};

// Whether a video record is a B frame: by its subtype, or for MPEG-4 Part 2 by the coding
// type of its VOP.
bool IsBFrame(const WZ_FRAME_INFO& r);

// Where the picture shown at a time is: the latest picture at or before it. false when the
// time lies before the first picture or at or after the end of the last.
bool LocatePictureAt(const StreamIndex& index, int64_t time_us, uint32_t* slot, uint32_t* n);
// The number-th picture of the whole stream in display order (counting from 0). false past
// the last one.
bool LocatePictureNumber(const StreamIndex& index, uint64_t number, uint32_t* slot,
                         uint32_t* n);

// Decodes picture n after key frame slot (its place counts damaged pictures, as the index
// does). When damage took that picture, the nearest decoded on either side of it, marked
// `nearest`. false with a message when the instance cannot be opened or decodes no picture
// of the group.
bool DecodePictureAt(InputFile& file, const StreamIndex& index, uint32_t slot, uint32_t n,
                     DecodedPicture* out, std::string* error);

}  // namespace wz::tool
