// Parser of the new stream format: frames opened by 00 00 01 Fx start codes with short fixed
// headers.
#pragma once

#include "parsing/packed_datetime.h"
#include "parsing/stream_parser.h"

namespace wz::parsing {

class NewStream final : public StreamParser {
  public:
    explicit NewStream(uint8_t* buffer);

  protected:
    bool IsFrameStart(uint32_t window_value) const override;
    size_t FindFrameStart(const uint8_t* p, size_t n) const override;
    bool ParseHeader() override;
    bool CheckFrameEnd() override;

  private:
    TimestampCache timestamps_;
};

}  // namespace wz::parsing
