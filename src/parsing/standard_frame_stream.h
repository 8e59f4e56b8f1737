// Parser of the standard stream format: "WZAV" frames with a checksummed 24-byte header.
#pragma once

#include "parsing/std_stream_base.h"

namespace wz::parsing {

class StandardFrameStream final : public StdStreamBase {
  public:
    explicit StandardFrameStream(uint8_t* buffer);
};

}  // namespace wz::parsing
