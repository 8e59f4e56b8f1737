// picture_at(): the picture shown at a time or a date.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "stream_state.h"

namespace wzpy {

// The last picture at or before `at` (a time, or a date with by_date), decoded from the key
// frame at or before it up to the first picture after it. ValueError when none decodes.
pybind11::object FindPictureAt(const Stream& stream, int64_t at, bool by_date);

}  // namespace wzpy
