// What the standard stream format and its AVS variant share: the magic search, the end
// check and the header parse, with the few points where they differ in a rules record.
#pragma once

#include <cstdint>

#include "parsing/packed_datetime.h"
#include "parsing/stream_parser.h"

namespace wz::parsing {

inline constexpr uint32_t kStdMagic = 0x575A4156;  // "WZAV"
inline constexpr uint32_t kAvsMagic = 0x41564530;  // "AVE0"

struct StdFormatRules {
    // Low 8 bits of the sum of this format's own magic, counted into every header checksum
    // whatever magic opened the frame.
    uint8_t magic_sum;
    // Whether key frames may describe their size with the 8-byte block 0x82.
    bool knows_wide_size_block;
    // Whether a zero byte follows a text record's text (inside the frame only), written in
    // the parser's own memory, never in the caller's chunk.
    bool terminates_text;
};

class StdStreamBase : public StreamParser {
  public:
    StdStreamBase(uint8_t* buffer, const StdFormatRules& rules);

  protected:
    bool IsFrameStart(uint32_t window_value) const final;
    size_t FindFrameStart(const uint8_t* p, size_t n) const final;
    bool ParseHeader() final;
    bool CheckFrameEnd() final;

    // Kept across base resets; a fresh parser starts them afresh.
    uint32_t prev_seq = 0;        // sequence number of the last video frame
    uint32_t ext_length = 0;      // extension length of the header being parsed
    uint32_t video_encoding = 1;  // encoding of the last key frame, for the P and B frames

  private:
    // Rejects the header as damaged: invalid record, search on 8 bytes into the frame.
    bool RejectHeader();
    bool ParseKeyFrame(const uint8_t* frame, uint32_t extension_length);

    const StdFormatRules rules_;
    TimestampCache timestamps_;
};

}  // namespace wz::parsing
