// An opened stream as every reader of it shares it: where its bytes come from and what the
// one scan of open() found. Immutable once opened, so readers in several threads share it.
#pragma once

#include <memory>

#include "byte_source.h"
#include "stream_scan.h"

namespace wzpy {

struct StreamState {
    std::shared_ptr<ByteSource> source;
    StreamInfo info;
};

using Stream = std::shared_ptr<const StreamState>;

}  // namespace wzpy
