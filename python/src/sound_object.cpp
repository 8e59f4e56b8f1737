// Sound for Python.
#include "sound_object.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>
#include <string>

#include "time_conversion.h"

namespace py = pybind11;

namespace wzpy {

// Wraps PCM bytes in a SoundObject whose samples are int16 whatever the source width, and
// registers that type for Python. 8-bit input is widened sample by sample, and any other width is
// taken as 16-bit and copied as it is. bits_per_sample keeps the delivered width, so it may say 8
// beside int16 samples. The caller must hold the GIL, as numpy arrays are created here.
py::object MakeSound(const std::vector<uint8_t>& pcm, uint32_t bits_per_sample,
                     uint32_t sample_rate, std::optional<int64_t> time_us) {
    SoundObject out;
    out.sample_rate = sample_rate;
    out.bits_per_sample = bits_per_sample;
    out.time_us = time_us;
    if (bits_per_sample == 8) {
        py::array_t<int16_t> samples(static_cast<py::ssize_t>(pcm.size()));
        int16_t* to = samples.mutable_data();
        // Unsigned 8-bit sound has its silence at 128: 128 becomes 0, 0 becomes -32768 and 255
        // becomes 32512, all within int16.
        for (size_t i = 0; i < pcm.size(); ++i)
            to[i] = static_cast<int16_t>((static_cast<int>(pcm[i]) - 128) * 256);
        out.samples = std::move(samples);
    } else {
        py::array_t<int16_t> samples(static_cast<py::ssize_t>(pcm.size() / 2));
        // An odd last byte is dropped: 5 bytes give 2 samples and 4 copied bytes. An empty vector
        // may have a null data(), which memcpy must not be given.
        if (!pcm.empty()) std::memcpy(samples.mutable_data(), pcm.data(), pcm.size() / 2 * 2);
        out.samples = std::move(samples);
    }
    return py::cast(std::move(out));
}

void RegisterSound(py::module_& m) {
    py::class_<SoundObject>(m, "Sound", "A decoded sound block with its time.")
        .def_readonly("samples", &SoundObject::samples, "numpy int16 array, one channel")
        .def_readonly("sample_rate", &SoundObject::sample_rate, "samples per second")
        .def_readonly("bits_per_sample", &SoundObject::bits_per_sample,
                      "bits per sample the library delivered (8-bit sound is widened to 16)")
        .def_property_readonly(
            "time", [](const SoundObject& s) { return SecondsOf(s.time_us); },
            "time in seconds on the stream's timeline")
        .def("__repr__", [](const SoundObject& s) {
            return "<wzdecode.Sound " + std::to_string(py::len(s.samples)) + " samples at " +
                   std::to_string(s.sample_rate) + " Hz>";
        });
}

}  // namespace wzpy
