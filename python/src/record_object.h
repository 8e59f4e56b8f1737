// The Python Record: one parser record, in stream order.
#pragma once

#include <pybind11/pybind11.h>

namespace wzpy {

void RegisterRecord(pybind11::module_& m);

}  // namespace wzpy
