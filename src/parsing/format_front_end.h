// Front end of a parser handle: owns the input buffer, recognises the stream's format and
// hands every chunk to the parser of that format.
#pragma once

#include <cstdint>
#include <memory>

#include <wzdecode/wzsp.h>

#include "parsing/stream_parser.h"

namespace wz::parsing {

enum class StreamFormat : uint32_t {
    None = 0,
    New = 4,
    NewProvisional = 6,  // only the new format's audio start code seen so far
    Standard = 8,
    Avs = 10,
};

// One caller at a time per handle; different handles share nothing.
class FormatFrontEnd {
  public:
    // Null when the buffer cannot be allocated.
    static std::unique_ptr<FormatFrontEnd> Create();
    virtual ~FormatFrontEnd();
    FormatFrontEnd(const FormatFrontEnd&) = delete;
    FormatFrontEnd& operator=(const FormatFrontEnd&) = delete;

    // 0 when the chunk was taken, -1 for null data, a zero length, or a chunk dropped
    // because no format is recognised.
    int InputData(const uint8_t* data, uint32_t length);
    WZ_FRAME_INFO* GetNextFrame();
    WZ_FRAME_INFO* GetNextKeyFrame();
    // Level 0 forgets the format; other levels go to the active parser.
    void Reset(int level);

    // Settles or changes the format from the chunk's signatures; 0 when a parser is active
    // afterwards, -1 otherwise.
    int AutoScan(const uint8_t* data, uint32_t length);

    StreamFormat format() const { return format_; }
    StreamParser* active_parser() const { return parser_.get(); }

  private:
    explicit FormatFrontEnd(std::unique_ptr<uint8_t[]> buffer);
    int UseParser(StreamFormat format);

    std::unique_ptr<StreamParser> parser_;  // null exactly when format_ is None
    StreamFormat format_ = StreamFormat::None;
    std::unique_ptr<uint8_t[]> buffer_;  // kInputBufferCapacity bytes, shared by every parser made
};

}  // namespace wz::parsing
