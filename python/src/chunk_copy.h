// The chunks callers feed a Parser or a Player: each a private, writable copy, since the
// library reads it in place and may write to it.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace wzpy {

// A copy of a contiguous bytes-like chunk; ValueError for another buffer, or one larger
// than the parser takes.
std::shared_ptr<std::vector<uint8_t>> CopyChunk(const pybind11::buffer& chunk);

}  // namespace wzpy
