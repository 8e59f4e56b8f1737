// Times and dates (microseconds) as Python sees them: seconds as a float, naive local
// datetimes.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>

namespace wzpy {

// Seconds as a float, or None.
pybind11::object SecondsOf(const std::optional<int64_t>& micros);
// Naive local datetime of microseconds since 1970 UTC, or None.
pybind11::object DateOf(const std::optional<int64_t>& micros);

}  // namespace wzpy
