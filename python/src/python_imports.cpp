// The modules the extension needs, imported with it.
#include "python_imports.h"

#include <pybind11/numpy.h>

#include <cstdint>

namespace py = pybind11;

namespace wzpy {
namespace {

// Set once by ImportAtLoad, before any other code of the module runs; never destroyed, as
// objects outliving the interpreter must not be released after it ended.
py::object* g_datetime = nullptr;
py::object* g_timedelta = nullptr;

}  // namespace

void ImportAtLoad() {
    py::module_::import("numpy");
    // pybind11 looks numpy's C API up (importing numpy.core.multiarray) in a one-time
    // initialiser on the first dtype or array: here, while no other thread can call in.
    (void)py::dtype::of<uint8_t>();
    (void)py::dtype::of<int16_t>();
    const py::module_ datetime = py::module_::import("datetime");
    g_datetime = new py::object(datetime.attr("datetime"));
    g_timedelta = new py::object(datetime.attr("timedelta"));
}

const py::object& DatetimeType() {
    return *g_datetime;
}

const py::object& TimedeltaType() {
    return *g_timedelta;
}

}  // namespace wzpy
