// The Python modules the extension calls into, imported once while the module itself is
// imported (under the interpreter's import lock, in one thread). Importing them later, from
// a first call, would run Python's import inside a C++ one-time initialiser: a second
// thread entering that initialiser holds the GIL while it waits for the first, which waits
// for the GIL inside the import, and both hang.
#pragma once

#include <pybind11/pybind11.h>

namespace wzpy {

// Imports numpy (and makes pybind11 look up its C API), datetime and its types. Raises
// ImportError when numpy is missing.
void ImportAtLoad();

// datetime.datetime and datetime.timedelta, as ImportAtLoad found them.
const pybind11::object& DatetimeType();
const pybind11::object& TimedeltaType();

}  // namespace wzpy
