// The Python face of an opened stream: the scan's facts, records(), pictures(), picture_at()
// and sound().
#pragma once

#include <pybind11/pybind11.h>

namespace wzpy {

void RegisterStream(pybind11::module_& m);

}  // namespace wzpy
