// Parser and Player: the two C APIs for callers who push the bytes themselves.
#pragma once

#include <pybind11/pybind11.h>

namespace wzpy {

void RegisterLive(pybind11::module_& m);

}  // namespace wzpy
