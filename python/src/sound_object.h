// The Python Sound: a decoded block of 16-bit samples (8-bit sound widened), its rate and
// its time.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace wzpy {

struct SoundObject {
    pybind11::object samples;  // numpy int16 array
    uint32_t sample_rate = 0, bits_per_sample = 0;
    std::optional<int64_t> time_us;
};

// A Sound of PCM as the library delivers it (16-bit little-endian, or 8-bit unsigned).
pybind11::object MakeSound(const std::vector<uint8_t>& pcm, uint32_t bits_per_sample,
                           uint32_t sample_rate, std::optional<int64_t> time_us);

void RegisterSound(pybind11::module_& m);

}  // namespace wzpy
