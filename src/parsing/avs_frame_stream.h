// Parser of the AVS variant of the standard stream format: "AVE0" frames.
#pragma once

#include "parsing/std_stream_base.h"

namespace wz::parsing {

class AvsFrameStream final : public StdStreamBase {
  public:
    explicit AvsFrameStream(uint8_t* buffer);
};

}  // namespace wz::parsing
