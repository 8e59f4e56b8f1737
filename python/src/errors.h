// The package's exceptions: FormatError for input in no recognisable stream format, and the
// translation of I/O failures met without the GIL into OSError.
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>

namespace wzpy {

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void RegisterErrors(pybind11::module_& m);

}  // namespace wzpy
