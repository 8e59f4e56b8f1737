// The extension module _wzdecode: the C types behind the package wzdecode.
#include <pybind11/pybind11.h>

#include "errors.h"
#include "live.h"
#include "picture_object.h"
#include "python_imports.h"
#include "record_object.h"
#include "sound_object.h"
#include "stream.h"

// Fills the module at import: docstring and version first, then ImportAtLoad, then each part adds
// its exceptions or classes. An exception thrown by a step makes the import fail.
PYBIND11_MODULE(_wzdecode, m) {
    m.doc() = "The C types behind the package wzdecode; use the package.";
    m.attr("__version__") = WZ_PROJECT_VERSION;
    wzpy::ImportAtLoad();
    wzpy::RegisterErrors(m);
    wzpy::RegisterRecord(m);
    wzpy::RegisterPicture(m);
    wzpy::RegisterSound(m);
    wzpy::RegisterStream(m);
    wzpy::RegisterLive(m);
}
