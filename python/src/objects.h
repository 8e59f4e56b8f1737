// The small Python objects of the package: Record, Picture and Sound, and the conversions of
// times (microseconds) to seconds and dates.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "picture.h"
#include "record.h"

namespace wzpy {

// A picture as Python sees it.
struct PictureObject {
    std::unique_ptr<PictureData> data;
};

// A sound block: 16-bit samples (8-bit sound widened), its rate and its time.
struct SoundObject {
    pybind11::object samples;  // numpy int16 array
    uint32_t sample_rate = 0, bits_per_sample = 0;
    std::optional<int64_t> time_us;
};

// A Sound of PCM as the library delivers it (16-bit little-endian, or 8-bit unsigned).
pybind11::object MakeSound(const std::vector<uint8_t>& pcm, uint32_t bits_per_sample,
                           uint32_t sample_rate, std::optional<int64_t> time_us);

// Seconds as a float, or None.
pybind11::object SecondsOf(const std::optional<int64_t>& micros);
// Naive local datetime of microseconds since 1970 UTC, or None.
pybind11::object DateOf(const std::optional<int64_t>& micros);

void RegisterObjects(pybind11::module_& m);

}  // namespace wzpy
