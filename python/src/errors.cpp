// FormatError and the translation of IoError into OSError.
#include "errors.h"

#include <cerrno>
#include <cstring>

#include "byte_source.h"

namespace py = pybind11;

namespace wzpy {

// Creates the Python exception class and installs a translator that rethrows each C++ exception to
// sort it by type; types it does not catch pass on to pybind11's other translators.
void RegisterErrors(py::module_& m) {
    // Static because the translator uses it long after this function has returned.
    static py::exception<FormatError> format_error(m, "FormatError", PyExc_ValueError);
    format_error.doc() = "The input holds no stream in a recognisable format.";
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const FormatError& e) {
            format_error(e.what());
        } catch (const IoError& e) {
            py::object error = py::reinterpret_steal<py::object>(
                PyObject_CallFunction(PyExc_OSError, "iss", e.error_number,
                                      std::strerror(e.error_number), e.filename.c_str()));
            // If building the OSError failed, Python's own error is already set and stands.
            if (error) PyErr_SetObject(PyExc_OSError, error.ptr());
        }
    });
}

}  // namespace wzpy
